#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tessarine {

// One undoable edit, holding only what going back needs. Applying a step to
// the working buffer turns it into the step that goes forward again, so undo
// and redo move it between the stacks.
struct ProcessingEditStep {
    enum class Kind {
        Reverse, // its own inverse: holds nothing
        Patch,   // the frames [start, start + length) it overwrote, channel-major
        Replace, // a whole earlier buffer (a crop changes the length)
    };
    Kind kind = Kind::Reverse;
    int start = 0;
    int length = 0;
    std::vector<float> samples;
    std::unique_ptr<juce::AudioBuffer<float>> buffer;

    // Swaps what the step holds with the working buffer's; false when the
    // buffer no longer has the shape the step was made on.
    bool applyTo(std::unique_ptr<juce::AudioBuffer<float>>& working);
    size_t heldBytes() const;
};

struct ProcessingEditSession {
    int sourceSampleId = 0;
    int workingSampleId = 0;
    std::vector<ProcessingEditStep> undoStack;
    std::vector<ProcessingEditStep> redoStack;

    size_t heldBytes() const;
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

    // Keeps `step` as the newest undo step (the oldest beyond the limit goes)
    // and drops the redo steps.
    static void pushUndoLocked(ProcessingEditSession& session, ProcessingEditStep&& step);
    // Adds `step` as the newest of an undo or redo stack, dropping the oldest beyond the limit.
    static void pushBounded(std::vector<ProcessingEditStep>& stack, ProcessingEditStep&& step);

private:
    std::unordered_map<int, std::unique_ptr<ProcessingEditSession>> sessions;
    int32_t nextId = 1;
};

} // namespace tessarine
