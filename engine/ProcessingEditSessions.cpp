/*
 * Edits a cached working copy of a sample and leaves the source sample alone. Each session holds
 * undo and redo stacks of steps, and applying a step exchanges its stored state with the buffer's,
 * so the same step then leads back. The public calls take mainMutex, look up session and working
 * sample, stop playback of that copy, change it and record the step. Helpers ending in Locked
 * expect the mutex to be held already. Exceptions during an edit are turned into negative codes.
 */
#include "TessarineAudioEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// Declared separately to carry the format attribute, which lets the compiler check the arguments
// against the format string.
void logEdit(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logEdit(const char* format, ...)
{
    std::fputs("[TESSARINE EDIT 1.0.0] ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

using Buffer = juce::AudioBuffer<float>;

} // namespace

namespace tessarine {

// The counter only goes up and clearLocked does not reset it, so the id of an ended session does
// not find a newer one.
int ProcessingEditSessions::insertLocked(std::unique_ptr<ProcessingEditSession> session)
{
    const int id = nextId++;
    sessions[id] = std::move(session);
    return id;
}

// The map keeps ownership: the pointer is good until the session is erased or the map cleared, so
// use it only under the same lock.
ProcessingEditSession* ProcessingEditSessions::findLocked(int id)
{
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second.get();
}

bool ProcessingEditSessions::eraseLocked(int id) { return sessions.erase(id) > 0; }

void ProcessingEditSessions::clearLocked() { sessions.clear(); }

// Matches working copies only; a sample that merely served as the source of a session gives false.
bool ProcessingEditSessions::editsSampleLocked(int sampleId) const
{
    for (const auto& [id, session] : sessions)
        if (session != nullptr && session->workingSampleId == sampleId)
            return true;
    return false;
}

void ProcessingEditSessions::pushBounded(std::vector<ProcessingEditStep>& stack, ProcessingEditStep&& step)
{
    // Once the stack exceeds kMaxUndoSteps, the oldest step at the front goes, and with it the way
    // back to the state before it.
    stack.push_back(std::move(step));
    if ((int) stack.size() > kMaxUndoSteps)
        stack.erase(stack.begin());
}

void ProcessingEditSessions::pushUndoLocked(ProcessingEditSession& session, ProcessingEditStep&& step)
{
    pushBounded(session.undoStack, std::move(step));
    // Redo steps describe changes to the state that was just left. Applied after a new edit, they
    // would patch or replace the wrong audio.
    session.redoStack.clear();
}

// On success the step holds what the buffer held before, ready for the opposite direction. On
// false neither the step nor the buffer has changed, because every check comes before the first
// swap.
bool ProcessingEditStep::applyTo(std::unique_ptr<Buffer>& working)
{
    if (working == nullptr)
        return false;
    switch (kind) {
    case Kind::Reverse:
        for (int ch = 0; ch < working->getNumChannels(); ++ch) {
            float* samples = working->getWritePointer(ch);
            std::reverse(samples, samples + working->getNumSamples());
        }
        return true;
    case Kind::Patch: {
        const int channels = working->getNumChannels();
        // The patch stores its channels one after another: with two channels and length 100,
        // entries 0 to 99 belong to channel 0 and 100 to 199 to channel 1. The size test refuses a
        // step made for another channel count.
        if (start < 0 || length < 0 || start + length > working->getNumSamples()
            || samples.size() != (size_t) channels * (size_t) length)
            return false;
        for (int ch = 0; ch < channels; ++ch)
            std::swap_ranges(samples.begin() + (ptrdiff_t) ch * length, samples.begin() + (ptrdiff_t) (ch + 1) * length,
                             working->getWritePointer(ch) + start);
        return true;
    }
    case Kind::Replace:
        if (buffer == nullptr)
            return false;
        // Whole buffers change places without copying samples, so the length may differ on the two
        // sides, as it does after a crop.
        std::swap(buffer, working);
        return true;
    }
    return false;
}

// Uses the vector's capacity, not its size, because reserved memory is held too. A reversal counts
// as 0; a replaced stereo buffer of 44100 frames adds 88200 floats, or 352800 bytes.
size_t ProcessingEditStep::heldBytes() const
{
    const size_t whole = buffer != nullptr ? (size_t) buffer->getNumChannels() * (size_t) buffer->getNumSamples() : 0;
    return (samples.capacity() + whole) * sizeof(float);
}

size_t ProcessingEditSession::heldBytes() const
{
    size_t bytes = 0;
    for (const auto& step : undoStack)
        bytes += step.heldBytes();
    for (const auto& step : redoStack)
        bytes += step.heldBytes();
    return bytes;
}

} // namespace tessarine

// Takes a full copy of the buffer as it is now, so call it before changing the audio. Failure to
// get the memory shows up as an exception, not as false.
bool TessarineAudioEngine::pushProcessingEditUndoLocked(ProcessingEditSession& session, const Buffer& buffer)
{
    tessarine::ProcessingEditStep step;
    step.kind = tessarine::ProcessingEditStep::Kind::Replace;
    step.buffer = std::make_unique<Buffer>(buffer);
    tessarine::ProcessingEditSessions::pushUndoLocked(session, std::move(step));
    return true;
}

// Returns the session id, or a negative code for the check that failed. The output id is written
// only once the session is registered, so on failure the caller's variable keeps its value.
int TessarineAudioEngine::beginProcessingEditSession(int sampleId, int* outWorkingSampleId)
{
    if (outWorkingSampleId == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(mainMutex);
    try {
        if (!isReadyWithDeviceLocked())
            return -2;
        CachedSample* source = findCachedSampleLocked(sampleId);
        if (source == nullptr)
            return -3;
        // Written as a negated comparison so that a NaN rate is refused along with zero and
        // negative ones.
        if (source->buffer == nullptr || !(source->sampleRate > 0.0))
            return -4;
        if (source->buffer->getNumChannels() < 1 || source->buffer->getNumSamples() < 1)
            return -5;

        auto copy = std::make_unique<Buffer>(*source->buffer);
        // Allocated before the copy enters the cache, so running out of memory here leaves no
        // working sample without a session.
        auto session = std::make_unique<ProcessingEditSession>();
        // Read before the insertion below, after which the source pointer is not used again.
        const double rate = source->sampleRate;
        const int workingId = insertCachedSampleLocked(std::move(copy), rate, "__native_processing_edit_session__");
        session->sourceSampleId = sampleId;
        session->workingSampleId = workingId;
        const int sessionId = editSessions.insertLocked(std::move(session));
        *outWorkingSampleId = workingId;
        logEdit("session %d opened for cache %d\n", sessionId, sampleId);
        return sessionId;
    } catch (...) {
        return -6;
    }
}

namespace {

// The look-ups every edit starts with. Returns 0 and fills the pointers, or
// the code of the failing step: 1 unknown session, 2 working sample unusable.
int findEditTarget(TessarineAudioEngine& engine, int sessionId, TessarineAudioEngine::ProcessingEditSession*& session,
                   TessarineAudioEngine::CachedSample*& working)
{
    // With code 2 the session pointer is set but the working sample must not be used.
    session = engine.editSessions.findLocked(sessionId);
    if (session == nullptr)
        return 1;
    working = engine.findCachedSampleLocked(session->workingSampleId);
    if (working == nullptr || working->buffer == nullptr)
        return 2;
    return 0;
}

// Must run before the working buffer is altered or swapped, so that playback is not reading it
// meanwhile. Callers do it after the look-ups, so an unknown session does not interrupt the sound.
void stopIfPlaying(TessarineAudioEngine& engine, int workingSampleId)
{
    if (engine.deviceGraph.playingSampleId() == workingSampleId)
        engine.stopPlaybackUnlocked();
}

} // namespace

int TessarineAudioEngine::reverseProcessingEditSession(int sessionId)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    try {
        ProcessingEditSession* session = nullptr;
        CachedSample* working = nullptr;
        if (const int code = findEditTarget(*this, sessionId, session, working); code != 0)
            return -code;
        stopIfPlaying(*this, session->workingSampleId);
        // A reversal undoes itself: the step holds no audio.
        tessarine::ProcessingEditStep step;
        step.kind = tessarine::ProcessingEditStep::Kind::Reverse;
        // Room for the step is made before the audio changes. If this throws, the buffer is
        // untouched; afterwards the push needs no new storage, so a reversed buffer cannot end up
        // without its undo step.
        session->undoStack.reserve(session->undoStack.size() + 1);
        step.applyTo(working->buffer);
        tessarine::ProcessingEditSessions::pushUndoLocked(*session, std::move(step));
        logEdit("session %d reversed\n", sessionId);
        return session->workingSampleId;
    } catch (...) {
        return -3;
    }
}

int TessarineAudioEngine::endFadeProcessingEditSession(int sessionId, float fadeMs)
{
    if (!std::isfinite(fadeMs) || !(fadeMs > 0.0f))
        return -2;
    std::lock_guard<std::mutex> lock(mainMutex);
    try {
        ProcessingEditSession* session = nullptr;
        CachedSample* working = nullptr;
        // An unusable working sample becomes -3 here, because -2 already means a bad fade length.
        if (const int code = findEditTarget(*this, sessionId, session, working); code != 0)
            return code == 1 ? -1 : -3;
        if (!(working->sampleRate > 0.0))
            return -3;
        stopIfPlaying(*this, session->workingSampleId);
        auto& buffer = *working->buffer;
        const int frames = buffer.getNumSamples();
        const double n = std::trunc(working->sampleRate * (double) fadeMs / 1000.0);
        // The minimum is taken in double, so a huge fade time is cut to the buffer length before
        // the conversion to int. At 44100 Hz, 10 ms gives 441 frames.
        const int f = (int) std::min<double>(frames, n);
        // The step keeps the samples the fade changes, nothing else.
        tessarine::ProcessingEditStep step;
        step.kind = tessarine::ProcessingEditStep::Kind::Patch;
        // The ramp divides by f - 1 and so needs two frames or more. A shorter fade changes
        // nothing but still records an empty step, which undo applies without effect.
        step.length = f >= 2 ? f : 0;
        step.start = frames - step.length;
        step.samples.resize((size_t) buffer.getNumChannels() * (size_t) step.length);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            std::copy_n(buffer.getReadPointer(ch) + step.start, step.length, step.samples.begin() + (ptrdiff_t) ch * step.length);
        // The old samples are saved and pushed before the ramp is written, so a failed allocation
        // leaves the audio as it was.
        tessarine::ProcessingEditSessions::pushUndoLocked(*session, std::move(step));
        if (f >= 2) {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
                float* samples = buffer.getWritePointer(ch);
                // For f = 5 the factors are 1, 0.75, 0.5, 0.25 and 0: the fade starts at full
                // level and the last frame is silent.
                for (int i = 0; i < f; ++i)
                    samples[frames - f + i] *= 1.0f - (float) i / (float) (f - 1);
            }
        }
        logEdit("session %d end-faded %.1f ms\n", sessionId, (double) fadeMs);
        return session->workingSampleId;
    } catch (...) {
        return -4;
    }
}

int TessarineAudioEngine::cropProcessingEditSession(int sessionId, float startFraction, float endFraction)
{
    if (!std::isfinite(startFraction) || !std::isfinite(endFraction))
        return -2;
    const float s = juce::jlimit(0.0f, 1.0f, startFraction);
    const float e = juce::jlimit(0.0f, 1.0f, endFraction);
    // Tested after clamping, so a range wholly outside the sample is refused too: 1.2 to 1.5
    // becomes 1 to 1.
    if (e <= s)
        return -2;
    std::lock_guard<std::mutex> lock(mainMutex);
    try {
        ProcessingEditSession* session = nullptr;
        CachedSample* working = nullptr;
        if (const int code = findEditTarget(*this, sessionId, session, working); code != 0)
            return code == 1 ? -1 : -3;
        if (!(working->sampleRate > 0.0))
            return -3;
        const auto& old = *working->buffer;
        const int frames = old.getNumSamples();
        // With 1000 frames, 0.25 to 0.75 keeps frames 250 to 749. Truncation can also leave
        // nothing: 0.1001 and 0.1005 both land on 100, which the length check below refuses.
        const int a = (int) std::trunc((double) s * frames);
        const int b = (int) std::trunc((double) e * frames);
        const int length = b - a;
        if (old.getNumChannels() < 1 || length < 1)
            return -2;

        stopIfPlaying(*this, session->workingSampleId);
        auto cropped = std::make_unique<Buffer>(old.getNumChannels(), length);
        for (int ch = 0; ch < old.getNumChannels(); ++ch)
            cropped->copyFrom(ch, 0, old, ch, a, length);

        // The edge fades last 5 ms, 220 frames at 44100 Hz, but at most half the crop, so that
        // they never overlap: a crop of 100 frames gets 50 at each end.
        const int f = std::min(length / 2, std::max(1, (int) std::trunc(working->sampleRate * 0.005)));
        if (length > 1) {
            for (int ch = 0; ch < cropped->getNumChannels(); ++ch) {
                float* samples = cropped->getWritePointer(ch);
                for (int i = 0; i < f; ++i) {
                    // For f = 3 the head is scaled by 0, 0.5, 1 and the tail by 1, 0.5, 0. A
                    // single-frame fade takes 0 to avoid dividing by zero.
                    const float g = f >= 2 ? (float) i / (float) (f - 1) : 0.0f;
                    samples[i] *= g;
                    samples[length - f + i] *= 1.0f - g;
                }
            }
        }
        // The old buffer itself becomes the step: its length is not the new one's.
        tessarine::ProcessingEditStep step;
        step.kind = tessarine::ProcessingEditStep::Kind::Replace;
        step.buffer = std::move(cropped);
        session->undoStack.reserve(session->undoStack.size() + 1);
        // The step goes in with the cropped audio and comes out with the full-length original,
        // which is what undo needs. The reserve above ensures that the push cannot fail for lack
        // of room after this swap.
        step.applyTo(working->buffer);
        tessarine::ProcessingEditSessions::pushUndoLocked(*session, std::move(step));
        logEdit("session %d cropped %.5f..%.5f (%d samples)\n", sessionId, (double) s, (double) e, length);
        return session->workingSampleId;
    } catch (...) {
        return -4;
    }
}

namespace {

// Undo and redo are mirror images: `from` gives the state, `to` keeps the current one.
int swapEditState(TessarineAudioEngine& engine, int sessionId, bool undo)
{
    // The codes are -1 for an unknown session, -2 for nothing to undo or redo, and -3 for an
    // unusable working sample.
    auto* found = engine.editSessions.findLocked(sessionId);
    if (found == nullptr)
        return -1;
    auto& session = *found;
    auto& from = undo ? session.undoStack : session.redoStack;
    auto& to = undo ? session.redoStack : session.undoStack;
    if (from.empty())
        return -2;
    auto* working = engine.findCachedSampleLocked(session.workingSampleId);
    if (working == nullptr || working->buffer == nullptr)
        return -3;
    stopIfPlaying(engine, session.workingSampleId);
    // Space on the receiving stack is secured before the step leaves the other one, so a failed
    // allocation loses no history.
    to.reserve(to.size() + 1);
    // A step that no longer fits the buffer is dropped, as a failed restore is.
    tessarine::ProcessingEditStep step = std::move(from.back());
    from.pop_back();
    if (!step.applyTo(working->buffer))
        return -4;
    // Not pushUndoLocked, which would empty the redo stack and so allow only one redo after
    // several undos.
    tessarine::ProcessingEditSessions::pushBounded(to, std::move(step));
    return session.workingSampleId;
}

} // namespace

int TessarineAudioEngine::undoProcessingEditSession(int sessionId)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    try {
        return swapEditState(*this, sessionId, true);
    } catch (...) {
        return -4;
    }
}

int TessarineAudioEngine::redoProcessingEditSession(int sessionId)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    try {
        return swapEditState(*this, sessionId, false);
    } catch (...) {
        return -4;
    }
}

// Unlike the edits, this returns 0 for success and a positive 1 for an unknown session.
int TessarineAudioEngine::endProcessingEditSession(int sessionId)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    const auto* session = editSessions.findLocked(sessionId);
    if (session == nullptr)
        return 1;
    // The working id is read from the session, so this must come before the erase, which destroys
    // the session and its undo and redo audio.
    dropWorkingSampleLocked(session->workingSampleId);
    editSessions.eraseLocked(sessionId);
    return 0;
}
