// Diagnostic audition: a cached sample through an unchanged constant-Q
// analysis and resynthesis, played as the current preview buffer.
#include "cq/CqtSettings.h"
#include "TessarineAudioEngine.h"

int TessarineAudioEngine::playCachedGaboratorRoundtrip(int sampleId)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    if (!isReadyWithDeviceLocked())
        return 1;
    CachedSample* sample = nullptr;
    if (const int unusable = findUsableSampleLocked(sampleId, sample))
        return unusable + 1; // 2 unknown id, 3 no buffer, 4 no rate
    const auto& source = *sample->buffer;
    if (source.getNumChannels() < 1 || source.getNumSamples() < 1)
        return 5;

    stopPlaybackUnlocked();
    try {
        const double rate = sample->sampleRate;
        const int64_t n = source.getNumSamples();
        auto output = std::make_unique<juce::AudioBuffer<float>>(source.getNumChannels(), (int) n);
        output->clear();
        const auto analyser =
            tessarine::tessarineMakeCqtAnalyser(rate, tessarine::kCqtMorphOverlap, tessarine::CqtReference::HalfRate);
        for (int c = 0; c < source.getNumChannels(); ++c) {
            const auto set = analyser.analyse(source.getReadPointer(c), n);
            analyser.synthesise(set, 0, n, output->getWritePointer(c));
        }

        deviceGraph.replacePreviewBuffer(std::move(output));
        deviceGraph.playBufferLocked(*deviceGraph.previewBuffer(), rate, false);
        deviceGraph.transport().setGain(1.0f);
        deviceGraph.setPlayingSampleId(0);
        deviceGraph.transport().start();
        return 0;
    } catch (...) {
        stopPlaybackUnlocked();
        return 6;
    }
}
