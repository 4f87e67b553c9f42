// The morph join as a forge step: checks and input copies under the main
// mutex, the join itself outside it, the result installed under it again.
#include "forge/KilnworthForge.h"
#include "forge/KilnworthMorphJoin.h"

namespace {

enum MorphStatus : int {
    kMorphOk = 0,
    kMorphNotReady = 1,
    kMorphUnknownOutgoing = 2,
    kMorphUnknownIncoming = 3,
    kMorphNoBuffer = 4,
    kMorphBadRate = 5,
    kMorphBadShape = 6,
    kMorphFailed = 7,
};

} // namespace

int KilnworthForge::playCachedTransientBodyMorph(int outgoingId, int incomingId, float startMs, float crossfadeMs,
                                                 bool play)
{
    std::unique_ptr<juce::AudioBuffer<float>> outgoing, incoming;
    double rate = 0.0, incomingRate = 0.0;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(context_.mainMutex);
        if (!context_.isReadyWithDeviceLocked())
            return kMorphNotReady;
        CachedSample* a = context_.samples.findLocked(outgoingId);
        if (a == nullptr)
            return kMorphUnknownOutgoing;
        CachedSample* b = context_.samples.findLocked(incomingId);
        if (b == nullptr)
            return kMorphUnknownIncoming;
        if (a->buffer == nullptr || b->buffer == nullptr)
            return kMorphNoBuffer;
        if (!(a->sampleRate > 0.0) || !(b->sampleRate > 0.0))
            return kMorphBadRate;
        if (a->buffer->getNumChannels() < 1 || a->buffer->getNumSamples() < 1 || b->buffer->getNumChannels() < 1
            || b->buffer->getNumSamples() < 1)
            return kMorphBadShape;
        if (play)
            graph().stopPlaybackLocked();
        rate = a->sampleRate;
        incomingRate = b->sampleRate;
        generation = context_.samples.generationLocked();
        try {
            // Copies, so that the join runs without the main mutex while other
            // calls may unload or replace either sample.
            outgoing = std::make_unique<juce::AudioBuffer<float>>(*a->buffer);
            incoming = std::make_unique<juce::AudioBuffer<float>>(*b->buffer);
        } catch (...) {
            return kMorphFailed;
        }
    }

    std::unique_ptr<juce::AudioBuffer<float>> joined;
    try {
        const auto layout = kilnworth::morphLayout(*outgoing, rate, *incoming, incomingRate, startMs, crossfadeMs);
        if (layout)
            joined = kilnworth::renderMorphJoin(*outgoing, rate, *incoming, *layout);
    } catch (...) {
        joined.reset();
    }
    outgoing.reset();
    incoming.reset();

    std::lock_guard<std::mutex> lock(context_.mainMutex);
    // An engine shut down (or started again) meanwhile, or a cache emptied,
    // gets nothing of the join: its samples are gone.
    if (!context_.isReadyWithDeviceLocked() || context_.samples.generationLocked() != generation)
        return kMorphNotReady;
    if (joined == nullptr) {
        if (play)
            graph().stopPlaybackLocked();
        return kMorphFailed;
    }
    // Another call may have started something while the join ran: it is
    // stopped like any playback the join replaces (rack, loop and timelines).
    if (play)
        graph().stopPlaybackLocked();
    detachPlaybackOfBufferLocked(graph().previewBuffer());
    graph().replacePreviewBuffer(std::move(joined));
    graph().setPreviewRate(rate);
    if (play) {
        graph().playBufferLocked(*graph().previewBuffer(), rate, false, 1.0f);
        graph().setPlayingSampleId(0);
    }
    return kMorphOk;
}
