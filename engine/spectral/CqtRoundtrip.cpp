// Diagnostic audition: a cached sample through an unchanged constant-Q
// analysis and resynthesis, played as the current preview buffer.
#include "spectral/CqtViews.h"

#include "cq/CqtSettings.h"

// Returns 0 once the result plays, otherwise 1 to 6. The main mutex is held through the whole
// analysis, so other commands that need it wait until this returns.
int tessarine::CqtViews::playCachedGaboratorRoundtrip(int sampleId)
{
    std::lock_guard<std::mutex> lock(context.mainMutex);
    if (!context.isReadyWithDeviceLocked())
        return 1;
    tessarine::CachedSample* sample = nullptr;
    if (const int unusable = context.samples.findUsableLocked(sampleId, sample))
        return unusable + 1; // 2 unknown id, 3 no buffer, 4 no rate
    const auto& source = *sample->buffer;
    if (source.getNumChannels() < 1 || source.getNumSamples() < 1)
        return 5;

    // The returns above leave current playback running; from here on a failure leaves it stopped.
    context.graph.stopPlaybackLocked();
    try {
        const double rate = sample->sampleRate;
        const int64_t n = source.getNumSamples();
        auto output = std::make_unique<juce::AudioBuffer<float>>(source.getNumChannels(), (int) n);
        output->clear();
        const auto analyser =
            tessarine::tessarineMakeCqtAnalyser(rate, tessarine::kCqtMorphOverlap, tessarine::CqtReference::HalfRate);
        // Each channel is analysed and rebuilt on its own, with no change to its coefficients in
        // between.
        for (int c = 0; c < source.getNumChannels(); ++c) {
            const auto set = analyser.analyse(source.getReadPointer(c), n);
            analyser.synthesise(set, 0, n, output->getWritePointer(c));
        }

        // The new buffer has to be in place first, because the next line plays whatever
        // previewBuffer() gives.
        context.graph.replacePreviewBuffer(std::move(output));
        context.graph.playBufferLocked(*context.graph.previewBuffer(), rate, false, 1.0f);
        context.graph.setPlayingSampleId(0);
        return 0;
    } catch (...) {
        context.graph.stopPlaybackLocked();
        return 6;
    }
}
