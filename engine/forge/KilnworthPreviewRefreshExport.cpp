// Refresh (render again and swap into running playback with a crossfade) and
// export (render and write a 24-bit WAV) of the composite preview.
#include "TessarineAudioEngine.h"
#include "base/CText.h"
#include "files/WavWriting.h"
#include "forge/KilnworthNumbers.h"
#include "forge/KilnworthRecipe.h"
#include "forge/KilnworthRefreshMemoryAudioSource.h"

#include <cmath>
#include <cstdio>

int TessarineAudioEngine::refreshCachedKilnworthPreview(const KilnworthRecipe& recipe)
{
    const auto render = forgeState.holdRender();
    std::unique_ptr<juce::AudioBuffer<float>> old;
    {
        std::lock_guard<std::mutex> lock(mainMutex);
        if (!isReadyWithDeviceLocked() || deviceGraph.previewBuffer() == nullptr || deviceGraph.memorySource() == nullptr)
            return 1;
        // The current memory source goes on reading it during the render.
        old = deviceGraph.replacePreviewBuffer(nullptr);
    }

    const int code = playCachedKilnworthPreview(recipe, false, false);

    std::lock_guard<std::mutex> lock(mainMutex);
    if (code != kilnworth::kOk || deviceGraph.previewBuffer() == nullptr || deviceGraph.previewBuffer()->getNumSamples() < 1) {
        detachPlaybackOfBufferLocked(deviceGraph.previewBuffer());
        deviceGraph.replacePreviewBuffer(std::move(old));
        return code != kilnworth::kOk ? code : kilnworth::kNoPreview;
    }

    if (!isReadyWithDeviceLocked()) {
        deviceGraph.replacePreviewBuffer(nullptr); // shut down during the render
        return kilnworth::kNotReady;
    }
    auto fresh = deviceGraph.replacePreviewBuffer(nullptr);
    const bool playing = deviceGraph.transport().isPlaying();
    const double rate = deviceGraph.previewRate() > 0.0 ? deviceGraph.previewRate() : 44100.0;
    const double position = std::max(deviceGraph.previewLoops() && deviceGraph.memorySource() != nullptr
                                         ? regionFilterSource.position.load(std::memory_order_acquire)
                                         : deviceGraph.transport().getCurrentPosition(),
                                     0.0);
    const double oldSample = std::round(rate * position); // halves away from zero
    const long long oldPosition = (long long) std::clamp(oldSample, 0.0, (double) kilnworth::kMaxFrames);
    const bool loop = deviceGraph.previewLoops();
    auto source = std::make_unique<KilnworthRefreshMemoryAudioSource>(*fresh, playing ? old.get() : nullptr,
                                                                      oldPosition, loop);

    const double duration = std::max((double) fresh->getNumSamples() / rate, 0.0);
    double newPosition = position;
    if (loop && duration > 0.0)
        newPosition = std::fmod(position, duration);
    else if (duration > 0.0)
        newPosition = std::min(position, duration);

    std::unique_ptr<juce::PositionableAudioSource> replaced;
    {
        // One step for the audio thread: the transport never stops, so the
        // old audio hands over to the crossfade without a gap.
        const juce::ScopedLock callback(*deviceGraph.callbackLock());
        deviceGraph.transport().setSource(source.get(), 0, nullptr, rate, 2);
        replaced = deviceGraph.replaceMemorySource(std::move(source));
        deviceGraph.replacePreviewBuffer(std::move(fresh));
        deviceGraph.transport().setGain(1.0f);
        regionFilterSource.previewDuration.store(duration, std::memory_order_release);
        regionFilterSource.loop.store(loop, std::memory_order_release);
        regionFilterSource.position.store(newPosition, std::memory_order_release);
        deviceGraph.transport().setPosition(newPosition);
        deviceGraph.setPlayingSampleId(0);
        if (playing)
            deviceGraph.transport().start();
    }
    replaced.reset();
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

int TessarineAudioEngine::exportCachedKilnworthPreview(const KilnworthRecipe& recipe, const char* outputPath)
{
    exportTrace("[KILNWORTH DIAG] E01 export ENTER");
    const auto outputText = tessarine::stringFromCText(outputPath);
    if (!outputText || outputText->isEmpty())
        return 8;
    const auto render = forgeState.holdRender();
    {
        std::lock_guard<std::mutex> lock(mainMutex);
        stopPlaybackUnlocked();
    }
    exportTrace("[KILNWORTH DIAG] E01A export lock acquired; playback detached");
    const int code = playCachedKilnworthPreview(recipe, false, false);
    std::fprintf(stderr, "[KILNWORTH DIAG] E02 renderer returned %d\n", code);
    std::fflush(stderr);
    if (code != kilnworth::kOk)
        return code;

    exportTrace("[KILNWORTH DIAG] E03 locking engine mutex");
    std::lock_guard<std::mutex> lock(mainMutex);
    exportTrace("[KILNWORTH DIAG] E04 mutex acquired; stopping transport");
    deviceGraph.transport().stop();
    if (deviceGraph.previewBuffer() == nullptr || deviceGraph.previewBuffer()->getNumSamples() < 1)
        return kilnworth::kNoPreview;
    const CachedSample* transient = findCachedSampleLocked(recipe.transientSampleId);
    if (transient == nullptr || !(transient->sampleRate > 0.0))
        return kilnworth::kBadRate;
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(*outputText);
    return writePreviewFile(target, *deviceGraph.previewBuffer(), transient->sampleRate);
}
