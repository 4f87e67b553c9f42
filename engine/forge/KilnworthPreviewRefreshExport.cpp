// Refresh (render again and swap into running playback with a crossfade) and
// export (render and write a 24-bit WAV) of the composite preview.
#include "forge/KilnworthForge.h"
#include "base/CText.h"
#include "files/WavWriting.h"
#include "forge/KilnworthNumbers.h"
#include "forge/KilnworthRecipe.h"
#include "forge/KilnworthRefreshMemoryAudioSource.h"

#include <cmath>
#include <cstdio>

// Renders a recipe again and either swaps the result into the running transport or writes it to a
// WAV file. Both entry points take the render hold first, touch the graph under the engine mutex
// and release that mutex while playCachedKilnworthPreview runs, so each checks the graph's state
// again afterwards. A refresh keeps the old preview buffer in a local, puts it back if the render
// fails, and otherwise builds a crossfading source from both buffers for handOver. An export stops
// playback, renders, and writes the graph's preview buffer while holding the mutex.
int KilnworthForge::refreshCachedKilnworthPreview(const KilnworthRecipe& recipe)
{
    const auto render = state_.holdRender();
    // Declared outside the locked block because the buffer must outlive it: a failed render puts
    // it back, and the source that is playing reads it until the hand-over.
    std::unique_ptr<juce::AudioBuffer<float>> old;
    {
        std::lock_guard<std::mutex> lock(context_.mainMutex);
        if (!context_.isReadyWithDeviceLocked() || graph().previewBuffer() == nullptr || graph().memorySource() == nullptr)
            return 1;
        // The current memory source goes on reading it during the render.
        old = graph().replacePreviewBuffer(nullptr);
    }

    const int code = playCachedKilnworthPreview(recipe, false, false);

    std::lock_guard<std::mutex> lock(context_.mainMutex);
    if (code != kilnworth::kOk || graph().previewBuffer() == nullptr || graph().previewBuffer()->getNumSamples() < 1) {
        // Playback of the new buffer is detached first, because the next statement discards the
        // returned pointer and so frees that buffer.
        detachPlaybackOfBufferLocked(graph().previewBuffer());
        graph().replacePreviewBuffer(std::move(old));
        // A render that reports kOk but leaves no frames still counts as a failure here and
        // becomes kNoPreview.
        return code != kilnworth::kOk ? code : kilnworth::kNoPreview;
    }

    if (!context_.isReadyWithDeviceLocked()) {
        graph().replacePreviewBuffer(nullptr); // shut down during the render
        return kilnworth::kNotReady;
    }
    auto fresh = graph().replacePreviewBuffer(nullptr);
    const bool playing = graph().transportView().isPlaying();
    const double rate = graph().previewRate() > 0.0 ? graph().previewRate() : 44100.0;
    const double position = std::max(graph().previewLoops() && graph().memorySource() != nullptr
                                         ? regionFilter_.position.load(std::memory_order_acquire)
                                         : graph().transportView().getCurrentPosition(),
                                     0.0);
    const double oldSample = std::round(rate * position); // halves away from zero
    // Clamped while still a double, since casting an out-of-range value to an integer is
    // undefined. At 44100 Hz, 1.5 s gives frame 66150.
    const long long oldPosition = (long long) std::clamp(oldSample, 0.0, (double) kilnworth::kMaxFrames);
    const bool loop = graph().previewLoops();
    auto source = std::make_unique<KilnworthRefreshMemoryAudioSource>(*fresh, playing ? old.get() : nullptr,
                                                                      oldPosition, loop);

    const double duration = std::max((double) fresh->getNumSamples() / rate, 0.0);
    double newPosition = position;
    // A looping play head wraps into the new length, a one-shot is held at its end: 5 s on a 2 s
    // preview becomes 1 s or 2 s.
    if (loop && duration > 0.0)
        newPosition = std::fmod(position, duration);
    else if (duration > 0.0)
        newPosition = std::min(position, duration);

    // One hand-over: the transport never stops, so the old audio hands over
    // to the crossfade without a gap, and the play head moves with it.
    struct PlayHead final : tessarine::DeviceGraph::HandOverStage {
        KilnworthRegionFilterSource& filter;
        double duration;
        bool loop;
        PlayHead(KilnworthRegionFilterSource& filter, double duration, bool loop)
            : filter(filter), duration(duration), loop(loop)
        {
        }
        void start(double positionSeconds) override
        {
            filter.previewDuration.store(duration, std::memory_order_release);
            filter.loop.store(loop, std::memory_order_release);
            // Stored last, so a reader that acquires the new position also sees the new duration
            // and loop flag.
            filter.position.store(positionSeconds, std::memory_order_release);
        }
    } playHead(regionFilter_, duration, loop);
    tessarine::DeviceGraph::NextSource next;
    next.source = std::move(source);
    next.rate = rate;
    next.positionSeconds = newPosition;
    next.gain = 1.0f;
    next.start = playing;
    next.replacesPreviewBuffer = true;
    // Moving the pointer leaves the buffer at the same address, so the source built on it stays
    // valid.
    next.previewBuffer = std::move(fresh);
    next.stage = &playHead;
    {
        // Whatever handOver leaves in here is destroyed at the closing brace, before old is freed
        // below.
        tessarine::DeviceGraph::Replaced replaced;
        graph().handOver(next, replaced);
    }
    graph().setPlayingSampleId(0);
    old.reset();
    return kilnworth::kOk;
}

namespace {

void exportTrace(const char* line)
{
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

// Writes the preview through a temporary file beside the target, renamed
// over it only when complete: an existing file is replaced, never appended
// to, and a failed export leaves no partial file.
int writePreviewFile(const juce::File& target, const juce::AudioBuffer<float>& audio, double rate)
{
    target.getParentDirectory().createDirectory();
    // Its destructor deletes the temporary, which is how the early returns clean up after
    // themselves.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    const juce::File& file = temporary.getFile();
    switch (tessarine::writeWav24(file, audio, rate)) {
    case tessarine::WavWriteResult::cannotOpen:
        return 9;
    case tessarine::WavWriteResult::noWriter:
        return 10;
    case tessarine::WavWriteResult::writeFailed:
        return 11;
    case tessarine::WavWriteResult::written:
        break;
    }
    if (std::rename(file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return 9;
    return 0;
}

} // namespace

// Returns 8 for a missing or empty path before playback is touched; later failures return the
// renderer's code, kNoPreview, kBadRate or a code from 9 to 11 from writePreviewFile.
int KilnworthForge::exportCachedKilnworthPreview(const KilnworthRecipe& recipe, const char* outputPath)
{
    exportTrace("[KILNWORTH DIAG] E01 export ENTER");
    const auto outputText = tessarine::stringFromCText(outputPath);
    if (!outputText || outputText->isEmpty())
        return 8;
    const auto render = state_.holdRender();
    {
        std::lock_guard<std::mutex> lock(context_.mainMutex);
        graph().stopPlaybackLocked();
    }
    exportTrace("[KILNWORTH DIAG] E01A export lock acquired; playback detached");
    const int code = playCachedKilnworthPreview(recipe, false, false);
    std::fprintf(stderr, "[KILNWORTH DIAG] E02 renderer returned %d\n", code);
    std::fflush(stderr);
    if (code != kilnworth::kOk)
        return code;

    exportTrace("[KILNWORTH DIAG] E03 locking engine mutex");
    std::lock_guard<std::mutex> lock(context_.mainMutex);
    exportTrace("[KILNWORTH DIAG] E04 mutex acquired; stopping transport");
    // Stopped a second time because the mutex was free during the render.
    graph().stopPlaying();
    if (graph().previewBuffer() == nullptr || graph().previewBuffer()->getNumSamples() < 1)
        return kilnworth::kNoPreview;
    // The file is written at the transient sample's rate. The negated comparison below rejects NaN
    // as well as zero and negative rates.
    const CachedSample* transient = context_.samples.findLocked(recipe.transientSampleId);
    if (transient == nullptr || !(transient->sampleRate > 0.0))
        return kilnworth::kBadRate;
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(*outputText);
    return writePreviewFile(target, *graph().previewBuffer(), transient->sampleRate);
}
