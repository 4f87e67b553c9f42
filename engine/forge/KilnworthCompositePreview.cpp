// The composite preview forge: up to four regions cut and shaped as
// temporaries, joined, layered and finalised into the current preview buffer,
// reusing the last clean render when nothing it depends on changed.
#include "forge/KilnworthForge.h"
#include "forge/KilnworthNumbers.h"
#include "forge/KilnworthRecipe.h"
#include "forge/KilnworthTrace.h"

#include <cmath>
#include <optional>

using namespace kilnworth;

namespace {

// Recipe ids count as present from 1 upwards, so these negative ids cannot clash with a sample
// that a recipe names.
constexpr int kTransientTemp = -1000011;
constexpr int kBodyTemp = -1000012;
constexpr int kTailTemp = -1000013;
constexpr int kCompositeTemp = -1000001;
constexpr const char* kCompositeLabel = "__kilnworth_composite_preview__";

// max() that ignores a NaN operand.
double maxOf(double a, double b)
{
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return std::max(a, b);
}

// Region lengths in milliseconds, handed to the automation step of each chain.
struct Spans {
    float transient = 0.0f, body = 0.0f, tail = 0.0f;
};

// With body and tail present, body start 40, tail start 200 and total 1000 give spans of 40, 160
// and 800. Without a tail the body runs to the end, 960. A body or tail span stays 0 when the
// total does not reach past its start; otherwise it is at least 1.
Spans regionSpans(const KilnworthRecipe& r)
{
    const bool body = r.bodySampleId >= 1, tail = r.tailSampleId >= 1;
    Spans s;
    // The transient ends where the next present region starts: the body if there is one, else the
    // tail, else the end of the whole sound.
    s.transient = (float) (body ? maxOf(r.bodyStartMs, 1.0) : tail ? maxOf(r.tailStartMs, 1.0) : maxOf(r.totalDurationMs, 0.0));
    if (tail)
        s.body = (float) maxOf((double) r.tailStartMs - r.bodyStartMs, 1.0);
    else if (r.totalDurationMs > r.bodyStartMs)
        s.body = (float) maxOf((double) r.totalDurationMs - r.bodyStartMs, 1.0);
    if (r.totalDurationMs > r.tailStartMs)
        s.tail = (float) maxOf((double) r.totalDurationMs - r.tailStartMs, 1.0);
    return s;
}

// One region's chain: cut, filters, drive, width, channel options, attack,
// automation, micro fades; the optional steps belong to some regions only.
struct RegionChain {
    // 0 is the transient, 1 the body, 2 the tail; the automation lookups use the same index.
    int region = 0;
    int sourceId = 0;
    int targetId = 0;
    float pitch = 0.0f, volume = 100.0f, sourceStartMs = 0.0f;
    bool hpf = false;
    float hpfHz = 0.0f, hpfResonance = 0.0f;
    bool lpf = false;
    float lpfHz = 0.0f, lpfResonance = 0.0f;
    bool mono = false;
    int tailMode = 0;
    bool bodyCurve = false;
    // An unset value skips its step altogether, whereas a set 0 still runs it. The transient sets
    // attack, the body drive, and the tail drive and width.
    std::optional<float> drive, width, attack;
    float span = 0.0f;
};

// Processes one region into the cache entry targetId, each step working on the result of the one
// before. The first step that fails ends the chain and its code is returned; the entry is left for
// the caller's cleanup.
int runRegionChain(KilnworthForge& e, const RegionChain& c)
{
    // An automated parameter gets a neutral value in the static steps, so that the fixed setting
    // is not applied on top of its curve. Pitch is 0, volume 1, drive 4 and width 5; each filter
    // has two parameters, 2 and 6 for the high-pass, 3 and 7 for the low-pass.
    const auto set = [&](int parameter) { return e.isKilnworthAutomationSet(c.region, parameter); };
    const bool transient = c.region == 0;
    const float pitch = set(0) ? 0.0f : c.pitch;
    const float volume = set(1) ? 100.0f : c.volume;
    int code = e.createProcessedKilnworthRegionCache(c.sourceId, c.targetId, pitch, volume, c.sourceStartMs);
    if (code != kOk) {
        if (transient)
            trace("FAIL transient process");
        return code;
    }
    if (transient)
        trace("04 transient processed");

    // One curve on either of its two parameters takes the whole filter out of the static step. The
    // automation call further down still gets the unmasked flags and settings.
    const bool hpf = c.hpf && !set(2) && !set(6);
    const bool lpf = c.lpf && !set(3) && !set(7);
    code = e.applyKilnworthFiltersToCache(c.targetId, hpf, c.hpfHz, c.hpfResonance, lpf, c.lpfHz, c.lpfResonance);
    if (code == kOk && c.drive)
        code = e.applyKilnworthDistortionToCache(c.targetId, set(4) ? 0.0f : *c.drive, c.tailMode, c.bodyCurve);
    if (code == kOk && c.width)
        code = e.applyKilnworthWidthToCache(c.targetId, set(5) ? 0.0f : *c.width);
    if (code == kOk)
        code = e.applyKilnworthChannelOptionsToCache(c.targetId, c.mono, false);
    if (code != kOk)
        return code;
    if (transient)
        trace("05 transient filters complete");

    if (c.attack)
        code = e.applyKilnworthFadeInToCache(c.targetId, *c.attack);
    if (code == kOk)
        code = e.applyKilnworthAutomationToCache(c.targetId, c.region, c.tailMode, c.bodyCurve, c.hpf, c.hpfHz,
                                                 c.hpfResonance, c.lpf, c.lpfHz, c.lpfResonance, c.span);
    // Comes last, so that no later step of the chain changes the faded edges.
    if (code == kOk)
        code = e.applyKilnworthMicroFadesToCache(c.targetId, 3.0f);
    if (code == kOk && transient)
        trace("06 transient fade complete");
    return code;
}

} // namespace

// Fills one slot per region with the buffer address and rate of its source, and tells whether a
// render from these sources may be cached. The main mutex must be held. An unusable source does
// not end the loop, so the remaining slots are still filled.
bool KilnworthForge::gatherKilnworthRenderInputsLocked(const KilnworthRecipe& recipe,
                                                       KilnworthPreviewRenderCache::Inputs& inputs)
{
    bool usable = context_.isReady() && recipe.transientSampleId >= 1;
    const int ids[4] = {recipe.transientSampleId, recipe.bodySampleId, recipe.tailSampleId, recipe.overtoneSampleId};
    for (size_t i = 0; i < 4; ++i) {
        // An absent region must leave the same empty slot every time, or two equal recipes would
        // not compare equal.
        inputs[i] = {};
        if (ids[i] < 1)
            continue;
        const CachedSample* sample = context_.samples.findLocked(ids[i]);
        if (sample == nullptr || sample->buffer == nullptr) {
            usable = false;
            continue;
        }
        inputs[i] = {sample->buffer.get(), sample->sampleRate};
        // Working samples of open sessions change in place: never cache them.
        if (links_.changesInPlaceLocked(ids[i]))
            usable = false;
    }
    return usable;
}

// Renders the recipe into the preview buffer, or copies the cached clean render when the key and
// the source buffers match. The main mutex is held for the lookup and then released, so sources
// and curves can change during the render; the result is therefore checked again before it is
// cached.
int KilnworthForge::playCachedKilnworthPreview(const KilnworthRecipe& r, bool startPlayback, bool loopEnabled)
{
    const auto render = state_.holdRender();
    trace("01 playCachedKilnworthPreview ENTER");
    if (startPlayback) {
        std::lock_guard<std::mutex> lock(context_.mainMutex);
        graph().stopPlaybackLocked();
    }
    highPass_.makeInactive();
    lowPass_.makeInactive();
    trace("02 audition filters disabled");
    // The transport keeps the main preview's live pitch: 1.0 after the stop of
    // a play or an export; under a refresh the master pitch, so the old
    // preview plays on at it through the render and the new one takes over
    // at it, in step with the timeline, which advances at that ratio.
    graph().resampler().setResamplingRatio(graph().previewRatio());
    storeKilnworthAuditionCharacter(100.0f, 0, 0.0f, 0.0f, 0.0f, 0, 0.0f, 0.0f);
    trace("03 audition character neutralised");

    // The key is the recipe's values followed by the automation state. Both parts must be appended
    // in this order on each call, since a hit depends on comparing it with the stored key.
    std::vector<double> key;
    key.reserve(KilnworthRecipe::kValueCount + 48);
    r.forEachValue([&](double v) { key.push_back(v); });
    std::unique_ptr<KilnworthPreviewRenderCache> pending;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(context_.mainMutex);
        // Read under the same lock as the automation key, so the two belong together. A different
        // generation after the render means the curves changed meanwhile and the result may not
        // match the key.
        generation = state_.automationGenerationLocked();
        state_.appendAutomationKeyLocked(key);
        KilnworthPreviewRenderCache::Inputs inputs;
        const bool usable = gatherKilnworthRenderInputsLocked(r, inputs);
        const KilnworthPreviewRenderCache* cached = state_.renderCacheLocked();
        if (usable && cached != nullptr && cached->cleanRender != nullptr && cached->matchesInputs(key, inputs)) {
            detachPlaybackOfBufferLocked(graph().previewBuffer());
            // The preview gets its own copy, so the cached render stays unchanged whatever is
            // later done to the preview buffer.
            graph().replacePreviewBuffer(std::make_unique<juce::AudioBuffer<float>>(*cached->cleanRender));
            graph().setPreviewRate(cached->cleanRenderSampleRate);
            if (startPlayback) {
                // No-ops after the stop of step 1, unless another call started
                // something in between: its source must leave the transport
                // before it is destroyed.
                graph().detachSourceLocked();
                startKilnworthPreviewPlaybackLocked(graph().previewRate(), loopEnabled);
            }
            trace("CACHE HIT completed clean preview reused");
            return kOk;
        }
        // On a miss the old render goes at once, even if the new one cannot be cached.
        state_.dropRenderCacheLocked();
        if (usable) {
            try {
                // The inputs are captured before rendering, so that the check afterwards can tell
                // whether a source was exchanged in between. If capturing fails, pending stays
                // null and the callback below stores nothing.
                pending = std::make_unique<KilnworthPreviewRenderCache>();
                if (!pending->captureInputs(key, inputs))
                    pending.reset();
            } catch (const std::bad_alloc&) {
                pending.reset(); // not cached; the render itself goes on
            }
        }
    }

    bool fullRecipeTraces = false;
    int code = kOk;
    try {
        code = renderKilnworthComposite(r, startPlayback, loopEnabled, [&] {
            // Under the main mutex, right after the final buffer is in place.
            if (pending == nullptr || state_.automationGenerationLocked() != generation)
                return;
            // Sources are gathered afresh, because the main mutex was not held throughout the
            // render. A removed, replaced or now in-place edited sample keeps the result out of
            // the cache, while the preview itself stays.
            KilnworthPreviewRenderCache::Inputs now;
            if (!gatherKilnworthRenderInputsLocked(r, now) || !pending->matchesInputs(key, now)
                || graph().previewBuffer() == nullptr)
                return;
            try {
                // Running out of memory here only costs the cache entry; the exception must not
                // leave the callback, or a finished preview would be reported as failed.
                if (pending->storeRender(*graph().previewBuffer(), graph().previewRate()))
                    state_.installRenderCacheLocked(std::move(pending));
            } catch (const std::bad_alloc&) {
                pending.reset();
            }
        }, fullRecipeTraces);
    } catch (...) {
        // The temporaries must go on this path too; error codes come back as return values and
        // reach the ordinary cleanup below.
        removeKilnworthTemporaries();
        throw;
    }
    if (fullRecipeTraces)
        trace("18 cleanup temporary caches");
    removeKilnworthTemporaries();
    if (fullRecipeTraces)
        trace("19 playCachedKilnworthPreview EXIT");
    return code;
}

// Runs however far the render got, so some of these ids may never have been stored or may already
// be gone. Takes no lock here, and the callers have released the main mutex by then.
void KilnworthForge::removeKilnworthTemporaries()
{
    for (int id : {kTransientTemp, kBodyTemp, kTailTemp, kOvertoneSampleId, kCompositeTemp})
        removeKilnworthSample(id);
}

// Runs the region chains, joins their results in the preview buffer, mixes in the overtone and
// finalises. The first code other than kOk is returned at once, with the temporaries left to the
// caller. storeRender is passed on to the finalise step.
int KilnworthForge::renderKilnworthComposite(const KilnworthRecipe& r, bool startPlayback, bool loopEnabled,
                                             const std::function<void()>& storeRender, bool& fullRecipeTraces)
{
    const Spans spans = regionSpans(r);
    const bool hasBody = r.bodySampleId >= 1, hasTail = r.tailSampleId >= 1;

    RegionChain transient;
    transient.region = 0;
    transient.sourceId = r.transientSampleId;
    transient.targetId = kTransientTemp;
    transient.pitch = r.transientPitch;
    transient.volume = r.transientVolume;
    transient.sourceStartMs = r.transientSourceStartMs;
    transient.hpf = r.transientHpfEnabled;
    transient.hpfHz = r.transientHpfHz;
    transient.hpfResonance = r.transientHpfResonance;
    transient.lpf = r.transientLpfEnabled;
    transient.lpfHz = r.transientLpfHz;
    transient.lpfResonance = r.transientLpfResonance;
    // One bit per region: 1 transient, 2 body, 4 tail, 8 overtone. A mask of 5 makes the transient
    // and the tail mono.
    transient.mono = (r.monoMask & 1) != 0;
    transient.attack = r.transientFadeIn;
    transient.span = spans.transient;
    int code = runRegionChain(*this, transient);
    if (code != kOk)
        return code;

    // The processed transient sets the rate of the whole composite, which the overtone and
    // finalise steps need. It is looked up again under the lock, since the chain returns only a
    // code.
    double rate = 0.0;
    {
        std::lock_guard<std::mutex> lock(context_.mainMutex);
        const CachedSample* sample = context_.samples.findLocked(kTransientTemp);
        if (sample == nullptr || sample->buffer == nullptr)
            return kUnknownSample;
        rate = sample->sampleRate;
    }
    trace("07 render sample rate acquired");

    if (hasBody) {
        trace("08 processing body");
        RegionChain body;
        body.region = 1;
        body.sourceId = r.bodySampleId;
        body.targetId = kBodyTemp;
        body.pitch = r.bodyPitch;
        body.volume = r.bodyVolume;
        body.sourceStartMs = r.bodySourceStartMs;
        body.hpf = r.bodyHpfEnabled;
        body.hpfHz = r.bodyHpfHz;
        body.hpfResonance = r.bodyHpfResonance;
        body.lpf = r.bodyLpfEnabled;
        body.lpfHz = r.bodyLpfHz;
        body.lpfResonance = r.bodyLpfResonance;
        body.mono = (r.monoMask & 2) != 0;
        // Selects the body drive law; tailMode keeps its default of 0 for this region.
        body.bodyCurve = true;
        body.drive = r.bodyDrive;
        body.span = spans.body;
        if ((code = runRegionChain(*this, body)) != kOk)
            return code;
    }
    trace("09 body stage complete");

    if (hasTail) {
        trace("10 processing tail");
        RegionChain tail;
        tail.region = 2;
        tail.sourceId = r.tailSampleId;
        tail.targetId = kTailTemp;
        tail.pitch = r.tailPitch;
        tail.volume = r.tailVolume;
        tail.sourceStartMs = r.tailSourceStartMs;
        tail.hpf = r.tailHpfEnabled;
        tail.hpfHz = r.tailHpfHz;
        tail.hpfResonance = r.tailHpfResonance;
        tail.lpf = r.tailLpfEnabled;
        tail.lpfHz = r.tailLpfHz;
        tail.lpfResonance = r.tailLpfResonance;
        tail.mono = (r.monoMask & 4) != 0;
        tail.tailMode = r.tailMode;
        tail.drive = r.tailDist;
        tail.width = r.tailWidth;
        tail.span = spans.tail;
        if ((code = runRegionChain(*this, tail)) != kOk)
            return code;
    }
    trace("11 tail stage complete");

    const bool full = hasBody && hasTail;
    // With nothing to join, the transient becomes the preview as it is. It is copied because the
    // cached entry is removed after the render.
    if (!hasBody && !hasTail) {
        std::lock_guard<std::mutex> lock(context_.mainMutex);
        const CachedSample* sample = context_.samples.findLocked(kTransientTemp);
        if (sample == nullptr || sample->buffer == nullptr)
            return kUnknownSample;
        auto copy = std::make_unique<juce::AudioBuffer<float>>(*sample->buffer);
        detachPlaybackOfBufferLocked(graph().previewBuffer());
        graph().replacePreviewBuffer(std::move(copy));
    } else if (!full) {
        // Two regions need a single join. Transient and tail without a body meet at the tail start
        // and use the body-tail morph length.
        code = hasBody ? playCachedTransientBodyMorph(kTransientTemp, kBodyTemp, r.bodyStartMs, r.transientBodyMorphMs, false)
                       : playCachedTransientBodyMorph(kTransientTemp, kTailTemp, r.tailStartMs, r.bodyTailMorphMs, false);
        if (code != kOk)
            return code;
    } else {
        // The morph joins two cached samples and leaves its result in the preview buffer. Three
        // regions thus take two passes, with the first result cached in between as the left side
        // of the second.
        trace("12 starting T->B morph");
        if ((code = playCachedTransientBodyMorph(kTransientTemp, kBodyTemp, r.bodyStartMs, r.transientBodyMorphMs, false))
            != kOk)
            return code;
        {
            std::lock_guard<std::mutex> lock(context_.mainMutex);
            if (graph().previewBuffer() == nullptr)
                return kNoPreview;
            storeKilnworthSampleLocked(kCompositeTemp, std::make_unique<juce::AudioBuffer<float>>(*graph().previewBuffer()),
                                       rate, kCompositeLabel);
        }
        trace("13 T->B composite cached");
        trace("14 starting composite->Tail morph");
        // Set only once both regions are rendered and the first join is stored, so the caller's
        // last two trace lines appear for full recipes that got this far.
        fullRecipeTraces = true;
        code = playCachedTransientBodyMorph(kCompositeTemp, kTailTemp, r.tailStartMs, r.bodyTailMorphMs, false);
        if (code != kOk)
            return code;
        trace("15 composite->Tail morph complete; overtone next");
    }

    // Mixed in after the joins, so the layer may span region borders and is not touched by their
    // morphs.
    code = applyKilnworthOvertoneLayer(r.overtoneSampleId, r.overtoneStartMs, r.overtoneEndMs, r.overtoneSourceStartMs,
                                       r.overtonePitch, r.overtoneVolume, r.overtoneDist, r.overtoneFadeIn,
                                       r.overtoneFadeOut, (r.monoMask & 8) != 0, r.overtonePhaseInvert,
                                       r.overtoneHpfEnabled, r.overtoneHpfHz, r.overtoneLpfEnabled, r.overtoneLpfHz, rate);
    if (code != kOk)
        return code;
    if (full)
        trace("16 overtone complete; finalise next");

    code = finaliseKilnworthBuffer(rate, r.totalDurationMs, 5.0f, r.masterPitch, r.masterFadeOut, startPlayback,
                                   loopEnabled, storeRender);
    if (full)
        trace("17 finalise returned");
    return code;
}
