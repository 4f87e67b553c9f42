#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tessarine {

struct ProcessingEditSession {
    int sourceSampleId = 0;
    int workingSampleId = 0;
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> undoStack;
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> redoStack;
};

// The open processing edit sessions. Every call is made with the engine's
// main mutex held.
class ProcessingEditSessions {
public:
    static constexpr int kMaxUndoSteps = 48;

    // Opens under the next id (ids are never reused).
    int insertLocked(std::unique_ptr<ProcessingEditSession> session);
    ProcessingEditSession* findLocked(int id);
    bool eraseLocked(int id);
    void clearLocked();
    // Whether an open session edits this sample in place.
    bool editsSampleLocked(int sampleId) const;

    // Keeps a copy of `buffer` as the newest undo step (the oldest beyond the
    // limit goes) and drops the redo steps.
    static void pushUndoLocked(ProcessingEditSession& session, const juce::AudioBuffer<float>& buffer);
    // Adds `entry` as the newest step of an undo or redo stack, dropping the
    // oldest beyond the limit.
    static void pushBounded(std::vector<std::unique_ptr<juce::AudioBuffer<float>>>& stack,
                            std::unique_ptr<juce::AudioBuffer<float>> entry);

private:
    std::unordered_map<int, std::unique_ptr<ProcessingEditSession>> sessions;
    int32_t nextId = 1;
};

} // namespace tessarine
