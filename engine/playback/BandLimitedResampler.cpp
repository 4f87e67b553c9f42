#include "playback/BandLimitedResampler.h"

#include "playback/Float4.h"
#include "playback/HalfBandDecimator.h"
#include "playback/SincKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tessarine {

namespace {

using State = PlaybackTransport::State;

constexpr int kH = SincKernel::kZeroCrossings;
constexpr int kP = SincKernel::kPhases;
constexpr int kM = HalfBandDecimator::kHalfLength;
// Above this step the cutoff falls below the device's Nyquist frequency.
constexpr double kFullBandStep = 1.0 / (1.0 + 2.0 * SincKernel::kTransition);
constexpr int kChunk = 64;
constexpr double kGlideSeconds = 0.002; // each of the two stages
// A stage is added once the step after it keeps this margin above the
// half-band's least, so a glide does not toggle it.
constexpr double kAddStageStep = 1.1 * HalfBandDecimator::kMinStep;
// At most this many stages are added or removed per chunk (what the levels'
// back-history allows); a glide moves far less.
constexpr int kStagesPerChunk = 2;
// The sinc stage's step stays below this after its stages (it is held there
// only while stages are still being added).
constexpr double kSincMaxStep = 8.0;
constexpr int kPiece = 4096;     // source frames per pull
constexpr int kCapacity = 16384; // frames per level
// Frames kept behind the centre on the levels the sinc may read next, so a
// level can be read, or the next one built from it, at once.
constexpr int kBack = 4096;

double sincReach(double step)
{
    return step > kFullBandStep ? kH * step / kFullBandStep : (double) kH;
}

double levelScale(int stage) { return std::ldexp(1.0, -stage); }

} // namespace

BandLimitedResampler::BandLimitedResampler(PlaybackTransport* in, int channelCount)
    : input(in), channels(std::max(channelCount, 1))
{
    SincKernel::shared();
    HalfBandDecimator::prepare();
}

void BandLimitedResampler::setResamplingRatio(double ratio)
{
    if (std::isfinite(ratio) && ratio > 0.0)
        target.store(ratio, std::memory_order_release);
}

double BandLimitedResampler::liveGoal() const
{
    return std::clamp(target.load(std::memory_order_acquire), 1.0 / 16.0, 16.0);
}

void BandLimitedResampler::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    deviceRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    if (input != nullptr)
        input->prepareToPlay(samplesPerBlockExpected, deviceRate);
    for (Level& level : levels)
        level.frames.setSize(channels, kCapacity, false, false, false);
    stageScratch.assign((size_t) HalfBandDecimator::scratchFrames(kCapacity), 0.0f);
    tapBuffer.assign((size_t) (2 * (int) sincReach(kSincMaxStep) + 16), 0.0f);
    taps = tapBuffer.data();
    live = approach = target.load(std::memory_order_acquire);
    latency.store(0.0, std::memory_order_release);
    unheard.store(0.0, std::memory_order_release);
    sounding.store(false, std::memory_order_release);
    reset(0);
    prepared = true;
}

void BandLimitedResampler::releaseResources()
{
    if (input != nullptr)
        input->releaseResources();
    // The device has stopped: nothing held is heard (the next prepare starts afresh).
    sounding.store(false, std::memory_order_release);
}

void BandLimitedResampler::reset(int stageCount)
{
    // Silence behind the centre on every level, as if the stages had run on it.
    stages = computed = stageCount;
    const int64_t behind = (int64_t) sincReach(kSincMaxStep) + 8;
    int64_t levelEnd = behind + 1, aboveEnd = 0;
    for (int k = stageCount; k >= 0; --k) {
        Level& level = levels[(size_t) k];
        const int64_t centre = behind << (stageCount - k);
        int64_t keepFrom = k < stageCount ? 2 * aboveEnd - kM : levelEnd;
        if (k >= stageCount - kStagesPerChunk)
            keepFrom = std::min(keepFrom, centre - kBack);
        level.first = std::max<int64_t>(keepFrom, 0);
        level.count = (int) (levelEnd - level.first);
        level.frames.clear(0, level.count);
        aboveEnd = levelEnd;
        levelEnd = 2 * levelEnd + kM;
    }
    centreWhole = behind << stageCount;
    centreFraction = 0.0;
    soundEnd = -1;
    fadeDone = -1;
    lastTapCount = 0;
}

bool BandLimitedResampler::heardOut(double widestStep) const
{
    if (soundEnd < 0)
        return true;
    const double step = std::min(widestStep * levelScale(stages), kSincMaxStep);
    const int64_t support = ((int64_t) sincReach(step) + kM + 4) << stages;
    return centreWhole - support >= soundEnd;
}

int BandLimitedResampler::stagesFor(double smallestStep) const
{
    int k = stages;
    // Fewer stages as soon as the step after them falls short: they would fold.
    while (k > 0 && stages - k < kStagesPerChunk && smallestStep < HalfBandDecimator::kMinStep * std::ldexp(1.0, k))
        --k;
    if (k == stages)
        while (k < kMaxStages && k - stages < kStagesPerChunk && smallestStep >= kAddStageStep * std::ldexp(1.0, k + 1))
            ++k;
    return k;
}

int BandLimitedResampler::idealStages(double step)
{
    int ideal = 0;
    while (ideal < kMaxStages && step >= kAddStageStep * std::ldexp(1.0, ideal + 1))
        ++ideal;
    return ideal;
}

int64_t BandLimitedResampler::freshReadAhead(int stageCount)
{
    // What reset(stageCount) leaves between the sinc's centre and the end of level 0.
    const int64_t behind = (int64_t) sincReach(kSincMaxStep) + 8;
    int64_t levelEnd = behind + 1;
    for (int k = stageCount; k > 0; --k)
        levelEnd = 2 * levelEnd + kM;
    return levelEnd - (behind << stageCount);
}

int64_t BandLimitedResampler::sourceFramesFor(int stage, int64_t levelEnd) const
{
    // Output j of a stage reads its input up to 2 j + kM.
    for (int k = stage; k > 0; --k)
        levelEnd = 2 * levelEnd + kM - 1;
    return levelEnd;
}

void BandLimitedResampler::keepCapacity(int k, int incoming)
{
    Level& level = levels[(size_t) k];
    if (level.count + incoming <= kCapacity)
        return;
    int64_t keepFrom = level.end();
    if (k < computed)
        keepFrom = std::min(keepFrom, 2 * levels[(size_t) k + 1].end() - kM);
    if (k >= stages - kStagesPerChunk && k <= computed)
        keepFrom = std::min(keepFrom, (centreWhole >> k) - kBack);
    const int drop = (int) std::clamp<int64_t>(keepFrom - level.first, 0, level.count);
    if (drop == 0)
        return;
    for (int c = 0; c < channels; ++c) {
        float* x = level.frames.getWritePointer(c);
        std::memmove(x, x + drop, sizeof(float) * (size_t) (level.count - drop));
    }
    level.first += drop;
    level.count -= drop;
}

void BandLimitedResampler::runStages(int top)
{
    for (int k = 1; k <= top; ++k) {
        const Level& in = levels[(size_t) k - 1];
        Level& out = levels[(size_t) k];
        const int64_t last = (in.end() - 1 - kM) / 2; // the last output its input covers
        int64_t wanted = last - out.end() + 1;
        if (wanted <= 0)
            continue;
        keepCapacity(k, (int) std::min<int64_t>(wanted, kCapacity));
        const int n = (int) std::min<int64_t>(wanted, kCapacity - out.count);
        if (n <= 0)
            continue;
        for (int c = 0; c < channels; ++c)
            HalfBandDecimator::run(in.frames.getReadPointer(c) + (2 * out.end() - in.first),
                                   out.frames.getWritePointer(c) + out.count, n, stageScratch.data());
        out.count += n;
    }
}

void BandLimitedResampler::activate(int stage)
{
    // Built from its input's back-history, so it can be read at once.
    while (computed < stage) {
        const Level& in = levels[(size_t) computed];
        Level& out = levels[(size_t) computed + 1];
        out.first = (in.first + kM + 1) / 2;
        out.count = 0;
        ++computed;
        runStages(computed);
    }
}

void BandLimitedResampler::pullUntil(int64_t sourceEnd, int top)
{
    Level& source = levels[0];
    while (source.end() < sourceEnd) {
        keepCapacity(0, kPiece);
        const int piece = (int) std::min<int64_t>({sourceEnd - source.end(), kPiece, kCapacity - source.count});
        if (piece <= 0)
            break;
        const juce::AudioSourceChannelInfo info(&source.frames, source.count, piece);
        if (input != nullptr)
            input->getNextAudioBlock(info);
        else
            info.clearActiveBufferRegion();
        source.count += piece;
        if (input != nullptr && input->lastBlockSounded())
            soundEnd = source.end();
        runStages(top);
    }
}

using namespace float4;

void BandLimitedResampler::render(int stage, float* const* out, int count)
{
    const SincKernel& kernel = SincKernel::shared();
    const Level& level = levels[(size_t) stage];
    const double scale = levelScale(stage);
    const float* in0 = level.frames.getReadPointer(0);
    const float* in1 = level.frames.getReadPointer(std::min(1, channels - 1));
    double x = ((double) (centreWhole - (level.first << stage)) + centreFraction) * scale;
    {
        // A level that does not hold the frames (only after a jump no glide
        // makes) gives silence rather than reading outside it.
        double widest = 0.0, total = 0.0;
        for (int i = 0; i < count; ++i) {
            widest = std::max(widest, steps[i] * scale);
            total += steps[i] * scale;
        }
        const double reach = sincReach(std::min(widest, kSincMaxStep));
        if (x - reach < 2.0 || x + total + reach + 5.0 > (double) level.count) {
            for (int i = 0; i < count; ++i)
                out[0][i] = out[1][i] = 0.0f;
            return;
        }
    }
    for (int i = 0; i < count; ++i) {
        const double step = std::min(steps[i] * scale, kSincMaxStep);
        x += steps[i] * scale;
        const double centre = x - steps[i] * scale;
        float sums[2] = {0.0f, 0.0f};
        float scale4 = 1.0f;
        if (step <= kFullBandStep) {
            // Every tap falls on the same phase between two table points: the
            // kernel for this frame is four table rows weighted, then one dot
            // product per channel.
            const int base = (int) std::floor(centre);
            const double q = (1.0 - (centre - base)) * kP;
            const int r = std::min((int) q, kP);
            const auto w = SincKernel::weights((float) (q - r));
            const Float4 w0 = {w.w[0], w.w[0], w.w[0], w.w[0]}, w1 = {w.w[1], w.w[1], w.w[1], w.w[1]};
            const Float4 w2 = {w.w[2], w.w[2], w.w[2], w.w[2]}, w3 = {w.w[3], w.w[3], w.w[3], w.w[3]};
            const float *r0 = kernel.phaseRow(r - 1), *r1 = kernel.phaseRow(r), *r2 = kernel.phaseRow(r + 1),
                        *r3 = kernel.phaseRow(r + 2);
            const float* a = in0 + (base - kH + 1);
            const float* b = in1 + (base - kH + 1);
            Float4 left = {}, right = {};
            for (int j = 0; j < SincKernel::kTaps; j += 4) {
                const Float4 k = w0 * load4(r0 + j) + w1 * load4(r1 + j) + w2 * load4(r2 + j) + w3 * load4(r3 + j);
                left += k * load4(a + j);
                right += k * load4(b + j);
            }
            sums[0] = sum4(left);
            sums[1] = sum4(right);
        } else {
            // The cutoff follows the device's Nyquist frequency down: the
            // kernel is stretched by 1 / c over the source frames. Its taps
            // are read at fixed-point table positions, four at a time, into
            // `taps`, then one dot product per channel.
            const double c = kFullBandStep / step;
            const double span = kH / c;
            const int first = (int) std::floor(centre - span) + 1;
            const int count4 = ((int) std::floor(centre + span) - first + 1 + 3) & ~3;
            constexpr double kOne = 4294967296.0;
            uint64_t m = (uint64_t) (((first - centre) * c + kH) * kP * kOne);
            const uint64_t dm = (uint64_t) (c * kP * kOne);
            const float* cubics = kernel.cubics();
            const uint64_t end = (uint64_t) SincKernel::kTaps * kP << 32;
            // At a whole-number step (96 to 48 kHz, an octave up) every frame
            // has the same kernel: it is read once.
            const bool same = m == lastTapStart && dm == lastTapStep && count4 == lastTapCount;
            lastTapStart = m;
            lastTapStep = dm;
            lastTapCount = count4;
            for (int k = 0; !same && k < count4; k += 4) {
                Float4 a, c0, c1, c2, c3;
                Float4* c[4] = {&c0, &c1, &c2, &c3};
                for (int l = 0; l < 4; ++l, m += dm) {
                    const uint64_t at = std::min(m, end);
                    *c[l] = load4(cubics + 4 * (at >> 32));
                    a[l] = (float) (uint32_t) at * (float) (1.0 / kOne);
                }
                // Four taps' coefficients transposed to one register per power.
                const Float4 t0 = shuffle<0, 4, 1, 5>(c0, c1), t1 = shuffle<2, 6, 3, 7>(c0, c1);
                const Float4 t2 = shuffle<0, 4, 1, 5>(c2, c3), t3 = shuffle<2, 6, 3, 7>(c2, c3);
                const Float4 k0 = shuffle<0, 1, 4, 5>(t0, t2), k1 = shuffle<2, 3, 6, 7>(t0, t2);
                const Float4 k2 = shuffle<0, 1, 4, 5>(t1, t3), k3 = shuffle<2, 3, 6, 7>(t1, t3);
                const Float4 w = k0 + a * (k1 + a * (k2 + a * k3));
                std::memcpy(taps + k, &w, sizeof w);
            }
            Float4 left = {}, right = {};
            const float* a = in0 + first;
            const float* b = in1 + first;
            for (int k = 0; k < count4; k += 4) {
                const Float4 w = load4(taps + k);
                left += w * load4(a + k);
                right += w * load4(b + k);
            }
            sums[0] = sum4(left);
            sums[1] = sum4(right);
            scale4 = (float) c;
        }
        out[0][i] = scale4 * sums[0];
        out[1][i] = scale4 * sums[1];
    }
}

void BandLimitedResampler::advance(int count)
{
    for (int i = 0; i < count; ++i)
        centreFraction += steps[i];
    const double whole = std::floor(centreFraction);
    centreWhole += (int64_t) whole;
    centreFraction -= whole;
}

void BandLimitedResampler::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    if (info.numSamples <= 0)
        return;
    if (!prepared || taps == nullptr) {
        // Not prepared: nothing may be allocated here.
        info.clearActiveBufferRegion();
        return;
    }
    const double goal = liveGoal();
    const double rate = input != nullptr ? input->positionRate() : 0.0;
    const double correction = rate > 0.0 ? rate / deviceRate : 1.0;
    if (heardOut(correction * goal))
        live = approach = goal; // nothing sounds: no glide from the last value
    const double glide = 1.0 - std::exp(-1.0 / (kGlideSeconds * deviceRate));
    float* const* out = info.buffer->getArrayOfWritePointers();
    const int channelsOut = info.buffer->getNumChannels();
    const int used = std::min({channelsOut, channels, 2});

    for (int done = 0; done < info.numSamples;) {
        const int count = std::min(kChunk, info.numSamples - done);
        double smallest = kMaxStep, widest = 0.0;
        for (int i = 0; i < count; ++i) {
            if (live != goal || approach != goal) {
                // Two one-pole stages: the glide starts without a corner.
                approach += glide * (goal - approach);
                live += glide * (approach - live);
                if (std::abs(goal - live) <= 1e-9 * goal && std::abs(goal - approach) <= 1e-9 * goal)
                    live = approach = goal;
            }
            const double step = std::min(correction * live, kMaxStep);
            steps[i] = step;
            smallest = std::min(smallest, step);
            widest = std::max(widest, step);
        }

        const State state = input != nullptr ? input->playState() : State::stopped;
        const bool silent = heardOut(widest);
        if (silent && (state == State::stopping || state == State::ended))
            input->finishStop(); // nothing of the sound is left to fade or ring out
        fadeDone = state == State::stopping && !silent ? std::max(fadeDone, 0) : -1;

        int next = stagesFor(smallest);
        if (silent && next != stages) {
            // Nothing sounds: the stages are set up afresh for this step.
            next = idealStages(smallest);
            reset(next);
        }
        activate(next);

        double total = 0.0;
        for (int i = 0; i < count; ++i)
            total += steps[i];
        const double endX = (double) centreWhole + centreFraction + total;
        int64_t wanted = 0;
        for (const int stage : {stages, next}) {
            const double scale = levelScale(stage);
            const double reach = sincReach(std::min(widest * scale, kSincMaxStep));
            wanted = std::max(wanted, sourceFramesFor(stage, (int64_t) std::floor(endX * scale + reach) + 6));
        }
        pullUntil(wanted, computed);

        float* first[2] = {rendered[0][0], rendered[0][1]};
        render(stages, first, count);
        if (next != stages) {
            // Two renderings of the same sound, crossfaded over the chunk.
            float* second[2] = {rendered[1][0], rendered[1][1]};
            render(next, second, count);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < count; ++i) {
                    const float w = (float) (i + 1) / (float) count;
                    rendered[0][ch][i] += w * (rendered[1][ch][i] - rendered[0][ch][i]);
                }
            stages = computed = next;
        }
        if (fadeDone >= 0)
            for (int i = 0; i < count; ++i) {
                fadeDone = std::min(fadeDone + 1, kFadeFrames);
                const float gain = (float) (kFadeFrames - fadeDone) / (float) kFadeFrames;
                rendered[0][0][i] *= gain;
                rendered[0][1][i] *= gain;
            }
        for (int ch = 0; ch < used; ++ch)
            std::memcpy(out[ch] + info.startSample + done, rendered[0][ch], sizeof(float) * (size_t) count);
        advance(count);
        if (fadeDone >= kFadeFrames) {
            // Faded out: the unheard read-ahead is dropped, so the next sound
            // starts clean instead of hearing this one at its step.
            reset(stages);
            input->finishStop();
        }
        done += count;
    }
    for (int c = used; c < channelsOut; ++c)
        info.buffer->clear(c, info.startSample, info.numSamples);
    const double ahead = (double) levels[0].end() - (double) centreWhole - centreFraction;
    if (rate > 0.0 || deviceRate > 0.0)
        latency.store(ahead / (rate > 0.0 ? rate : deviceRate), std::memory_order_release);
    unheard.store(ahead, std::memory_order_release);
    sounding.store(!heardOut(correction * goal), std::memory_order_release);
}

double BandLimitedResampler::framesUntilHeard() const
{
    const double rate = input != nullptr ? input->positionRate() : 0.0;
    if (!(rate > 0.0) || !(deviceRate > 0.0))
        return 0.0;
    const double goal = liveGoal();
    const double step = std::min(rate / deviceRate * goal, kMaxStep);
    double ahead = unheard.load(std::memory_order_acquire);
    // A start from silence at a step that wants another stage count sets
    // the stages up afresh on the first block, as getNextAudioBlock does;
    // so does a first block after prepareToPlay.
    if (prepared && heardOut(step) && stagesFor(step) != stages)
        ahead = (double) freshReadAhead(idealStages(step));
    return ahead / step;
}

} // namespace tessarine
