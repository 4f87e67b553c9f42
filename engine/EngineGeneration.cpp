// The engine's side of the generation renders: the main mutex, readiness, the
// sample store's look-ups and inserts, and playback of a sample being changed.
// The renders themselves are the generation room's, on buffers alone.
#include "TessarineAudioEngine.h"
#include "generation/CqtPartialMorph.h"
#include "generation/PlexwellClassic.h"
#include "generation/RenderSurprise.h"

#include <vector>

namespace generation = tessarine::generation;

// Returns the id of a new cached sample, or a negative code. Mode and note value are checked
// before the look-ups, so a call with mode 5 and an unknown sample id gives -8, not -2. The main
// mutex is held through the whole render, because the sample pointers and their buffers belong to
// the store and are read until the insert.
int TessarineAudioEngine::createDravelCqtMorph(int sampleAId, int sampleBId, float amountPercent, int mode,
                                               float tempo, int noteValue)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    if (!isReadyWithDeviceLocked())
        return -1;
    // The unsigned cast covers both ends in one test: -1 becomes 4294967295 and fails just as 2
    // does, which leaves 0 and 1.
    if ((uint32_t) mode > 1u)
        return -8;
    if ((uint32_t) noteValue > 14u)
        return -9;
    const CachedSample* sampleA = findCachedSampleLocked(sampleAId);
    if (sampleA == nullptr)
        return -2;
    const CachedSample* sampleB = findCachedSampleLocked(sampleBId);
    if (sampleB == nullptr)
        return -3;
    if (sampleA->buffer == nullptr || sampleB->buffer == nullptr)
        return -4;
    // Written as a negated comparison so that a NaN rate is refused too; a test for rate <= 0
    // would let it through.
    if (!(sampleA->sampleRate > 0.0) || !(sampleB->sampleRate > 0.0))
        return -5;
    const auto& A = *sampleA->buffer;
    const auto& B = *sampleB->buffer;
    if (A.getNumChannels() < 1 || A.getNumSamples() < 1 || B.getNumChannels() < 1 || B.getNumSamples() < 1)
        return -6;
    try {
        auto output = tessarineRenderPartialMorph(A, sampleA->sampleRate, B, sampleB->sampleRate, amountPercent, mode,
                                                  tempo, noteValue);
        // The morph is stored at sample A's rate; B's rate matters only as an input to the render,
        // so swapping A and B can change the rate of the result.
        return insertCachedSampleLocked(std::move(output), sampleA->sampleRate,
                                        mode == 0 ? "__wrench_cqt_morph__" : "__plexwell_covalent_cqt_morph__");
    } catch (...) {
        // Whatever the render or the insert throws, such as a failed allocation, becomes a code
        // here and does not reach the caller.
        return -7;
    }
}

// Renders one new cached sample from count layers and returns its id. The three arrays are read in
// parallel, so each must hold at least count entries, and rootIndex picks one of those layers:
// with count 4 it may be 0 to 3.
int TessarineAudioEngine::createPlexwellClassic(const int* sampleIds, const float* gains, const int* categories,
                                                int count, int rootIndex, float lengthSeconds,
                                                float fixedLengthSeconds, int mainLevelFlag, int loopMask)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    if (!isReadyWithDeviceLocked())
        return -1;
    if (count < 1 || count > generation::kPlexwellClassicMaxLayers || rootIndex < 0 || rootIndex >= count ||
        sampleIds == nullptr || gains == nullptr || categories == nullptr)
        return -2;
    try {
        // Each layer is looked up and made before the next is looked up.
        std::vector<juce::AudioBuffer<float>> layers((size_t) count);
        for (int i = 0; i < count; ++i) {
            CachedSample* sample = nullptr;
            // The look-up's fault is shifted past the codes used above, so fault 1 comes back as
            // -3. The first bad layer ends the call, and nothing has been inserted by then.
            if (const int fault = findUsableSampleLocked(sampleIds[i], sample); fault != 0)
                return -2 - fault;
            if (!generation::makePlexwellClassicLayer(*sample->buffer, sample->sampleRate, layers[(size_t) i]))
                return -6;
        }
        auto main = generation::renderPlexwellClassic(layers, gains, categories, rootIndex, lengthSeconds,
                                                      fixedLengthSeconds, mainLevelFlag, loopMask);
        // The result carries the fixed classic rate, whatever rates the source samples had.
        return insertCachedSampleLocked(std::move(main), generation::kPlexwellClassicRate, "__plexwell_classic__");
    } catch (...) {
        return -7;
    }
}

// Changes the cached sample in place: the id stays the same and success is 0, not a new id. A
// look-up fault of 1 comes back as -2.
int TessarineAudioEngine::applyRenderSurpriseToCache(int sampleId, float ombraAmount, float vrennAmount,
                                                     int preservePitch, int vrennFirst)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    CachedSample* sample = nullptr;
    if (const int fault = findUsableSampleLocked(sampleId, sample); fault != 0)
        return -1 - fault;
    // Runs for each usable sample, even when the amounts turn out to change nothing or the render
    // then fails.
    forge.advanceAutomationGenerationLocked();
    try {
        // The timeline may reallocate the buffer, so nothing may still be
        // reading it from the device thread.
        if (generation::renderSurpriseChangesBuffer(ombraAmount, vrennAmount)) {
            // Playback started by id stops only if it is this sample; another sample goes on
            // sounding. The forge is matched by buffer address instead, so it is asked whichever
            // id is playing.
            if (sampleId == deviceGraph.playingSampleId())
                stopPlaybackUnlocked();
            forge.detachPlaybackOfBufferLocked(sample->buffer.get());
        }
        const bool done = generation::applyRenderSurpriseToBuffer(*sample->buffer, sample->sampleRate, ombraAmount,
                                                                  vrennAmount, preservePitch, vrennFirst);
        // A refusal and an exception share -5. Playback stopped above is not started again in
        // either case.
        return done ? 0 : -5;
    } catch (...) {
        return -5;
    }
}
