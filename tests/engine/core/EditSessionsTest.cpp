/*
 * Checks the undoable edits that the C interface makes on a working copy of a cached sample: crop,
 * end fade, reverse, undo and redo. A test caches a WAV and begins a session on it, which yields a
 * session handle and the cache id of the working copy. Edits go through the handle and answer with
 * the working id on success; the tests then read the samples back through that id from the global
 * engine. Failure codes differ from call to call, so they are pinned beside the edits they belong
 * to.
 */
#include "support/EngineFixture.h"
#include "support/WavFixtures.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tessarine::testing;

namespace {

// gtest builds a new fixture object for each TEST_F, so the three ids start at 0 every time. The
// boundary chain and ramp tests fill them without open(), because a constant sample would look the
// same after a reversal.
class EditSessions : public ReadyEngineWithoutDevice {
protected:
    int source = 0;
    // Written by the begin call through its out pointer. The id stays the same across edits, while
    // the length behind it may change.
    int working = 0;
    int session = 0;

    // Opens a session on a constant-1 sample so gains can be read off directly.
    void open(double rate, int frames, int channels = 2)
    {
        // The frame count in the name keeps files of different lengths apart in the test folder.
        const auto file = writeWav(testFolder().getChildFile("ones" + std::to_string(frames) + ".wav"), rate, channels,
                                   frames, [](int, int) { return 1.0f; }, 32);
        source = tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
        // A fatal assertion needs a function that returns void, so open() hands its results over
        // in the fields.
        ASSERT_GE(source, 1);
        session = tessarine_engine_begin_processing_edit_session(source, &working);
        ASSERT_GE(session, 1);
    }
    // Looks the sample up afresh on each call. Call it again after a crop, undo or redo instead of
    // keeping the reference, and only while the working sample is still cached.
    const juce::AudioBuffer<float>& work() { return *gAudioEngine.findCachedSampleLocked(working)->buffer; }
};

} // namespace

TEST_F(EditSessions, BeginCopiesTheSourceAndLogs)
{
    int out = 0;
    // Three refusals have codes of their own: -1 for a null out pointer, -3 for an unknown source
    // id and, once the engine is shut down, -2. The null check comes first.
    EXPECT_EQ(tessarine_engine_begin_processing_edit_session(1, nullptr), -1);
    EXPECT_EQ(tessarine_engine_begin_processing_edit_session(987654, &out), -3);

    ::testing::internal::CaptureStderr();
    open(44100, 100);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[TESSARINE EDIT 1.0.0] session " + std::to_string(session) + " opened for cache " + std::to_string(source) + "\n");
    EXPECT_NE(working, source);
    EXPECT_EQ(gAudioEngine.findCachedSampleLocked(working)->label, "__native_processing_edit_session__");
    EXPECT_EQ(tessarine_engine_reverse_processing_edit_session(session), working);
    EXPECT_EQ(gAudioEngine.findCachedSampleLocked(source)->buffer->getSample(0, 0), 1.0f) << "source untouched";

    // Ending the session also removes its working sample from the cache; ending it a second time
    // answers 1.
    EXPECT_EQ(tessarine_engine_end_processing_edit_session(session), 0);
    EXPECT_EQ(gAudioEngine.findCachedSampleLocked(working), nullptr);
    EXPECT_EQ(tessarine_engine_end_processing_edit_session(session), 1);
    tessarine_engine_shutdown();
    EXPECT_EQ(tessarine_engine_begin_processing_edit_session(1, nullptr), -1) << "null first, even when not ready";
    EXPECT_EQ(tessarine_engine_begin_processing_edit_session(1, &out), -2);
}

// A crop takes its start and end as fractions of the current length: 0.25 to 0.75 of 1000 frames
// leaves 500. The refused calls before it must leave the sample as it was, or that count would be
// wrong.
TEST_F(EditSessions, CropKeepsTheRegionAndFadesBothEnds)
{
    open(44100, 1000);
    EXPECT_EQ(tessarine_engine_crop_processing_edit_session(session, 0.7f, 0.3f), -2);
    EXPECT_EQ(tessarine_engine_crop_processing_edit_session(session, NAN, 0.3f), -2);
    EXPECT_EQ(tessarine_engine_crop_processing_edit_session(session + 100, 0.1f, 0.3f), -1);

    ASSERT_EQ(tessarine_engine_crop_processing_edit_session(session, 0.25f, 0.75f), working);
    const auto& b = work();
    ASSERT_EQ(b.getNumSamples(), 500);
    const int f = 220; // 5 ms at 44100 Hz, truncated
    EXPECT_EQ(b.getSample(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(b.getSample(1, f - 1), 1.0f);
    // The fade-in gain is i / (f - 1), so it runs from 0 at frame 0 to exactly 1 at frame 219;
    // frame 100 gets 100/219, about 0.457.
    EXPECT_FLOAT_EQ(b.getSample(0, 100), 100.0f / (f - 1));
    EXPECT_FLOAT_EQ(b.getSample(0, 250), 1.0f);
    // The fade-out mirrors this: it starts at frame 500 - 220 = 280 with gain 1 and reaches 0 at
    // frame 499.
    EXPECT_FLOAT_EQ(b.getSample(0, 500 - f), 1.0f);
    EXPECT_EQ(b.getSample(0, 499), 0.0f);

    ASSERT_EQ(tessarine_engine_undo_processing_edit_session(session), working);
    EXPECT_EQ(work().getNumSamples(), 1000);
    // Ends outside 0 to 1 are clamped, not refused, and a crop that removes nothing still fades
    // both ends.
    ASSERT_EQ(tessarine_engine_crop_processing_edit_session(session, -1.0f, 2.0f), working);
    EXPECT_EQ(work().getNumSamples(), 1000) << "clamped to the whole sample";
    EXPECT_EQ(work().getSample(0, 0), 0.0f);
    EXPECT_EQ(work().getSample(0, 999), 0.0f);
}

// 0.3 to 0.6 of 10 frames leaves 3, far fewer than the 220 of a full fade. Here the last frame
// keeps its value, unlike in the longer crop.
TEST_F(EditSessions, CropOfThreeFramesSilencesOnlyTheFirst)
{
    open(44100, 10);
    ASSERT_EQ(tessarine_engine_crop_processing_edit_session(session, 0.3f, 0.6f), working);
    const auto& b = work();
    ASSERT_EQ(b.getNumSamples(), 3);
    EXPECT_EQ(b.getSample(0, 0), 0.0f);
    EXPECT_EQ(b.getSample(0, 1), 1.0f);
    EXPECT_EQ(b.getSample(0, 2), 1.0f);
}

TEST_F(EditSessions, EndFadeRampsTheTailToSilence)
{
    open(48000, 1000);
    // The length in milliseconds must be finite and above zero.
    for (float bad : {0.0f, -3.0f, NAN, INFINITY})
        EXPECT_EQ(tessarine_engine_end_fade_processing_edit_session(session, bad), -2) << bad;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(tessarine_engine_end_fade_processing_edit_session(session, 10.0f), working);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("end-faded 10.0 ms"), std::string::npos);
    const auto& b = work();
    EXPECT_FLOAT_EQ(b.getSample(0, 519), 1.0f);
    EXPECT_FLOAT_EQ(b.getSample(0, 520), 1.0f) << "the first faded sample keeps its value";
    // 10 ms at 48000 Hz is 480 frames, so the fade starts at 1000 - 480 = 520. Its gain is 1 - i /
    // 479, which gives about 0.499 at i = 240 and 0 at the last frame.
    EXPECT_NEAR(b.getSample(1, 520 + 240), 1.0f - 240.0f / 479.0f, 1e-6);
    EXPECT_EQ(b.getSample(0, 999), 0.0f);
}

TEST_F(EditSessions, UndoAndRedoLimits)
{
    open(44100, 8);
    // Two edits more than the history holds: 48 steps can be undone, so the two oldest are dropped
    // and the 49th undo answers -2.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(tessarine_engine_reverse_processing_edit_session(session), working);
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(tessarine_engine_undo_processing_edit_session(session), working) << i;
    EXPECT_EQ(tessarine_engine_undo_processing_edit_session(session), -2);
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(tessarine_engine_redo_processing_edit_session(session), working) << i;
    EXPECT_EQ(tessarine_engine_redo_processing_edit_session(session), -2);

    // One undo puts a step on the redo side, so the -2 below comes from the new edit clearing it.
    ASSERT_EQ(tessarine_engine_undo_processing_edit_session(session), working);
    ASSERT_EQ(tessarine_engine_reverse_processing_edit_session(session), working);
    EXPECT_EQ(tessarine_engine_redo_processing_edit_session(session), -2) << "a new edit empties redo";
}

// The spectral editor's boundary chain (end fade, reverse, end fade, reverse)
// on a long sample: its steps keep the faded samples and nothing else, and
// going back and forth through them gives every state again exactly.
TEST_F(EditSessions, TheBoundaryChainsStepsHoldOnlyTheFadedSamples)
{
    const int frames = 10 * 48000;
    // The phase offset makes the channels differ, and the sine is not symmetric over the file, so
    // a wrong channel or direction shows up in the comparison.
    const auto file = writeWav(testFolder().getChildFile("chain.wav"), 48000, 2, frames,
                               [](int ch, int i) { return (float) std::sin(0.001 * i + ch) * 0.5f; }, 32);
    source = tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
    ASSERT_GE(source, 1);
    session = tessarine_engine_begin_processing_edit_session(source, &working);
    ASSERT_GE(session, 1);
    auto held = [&] { return gAudioEngine.editSessions.findLocked(session)->heldBytes(); };
    // states[0] is the sample before any edit and states[i] the sample after i edits, five in all.
    std::vector<juce::AudioBuffer<float>> states{work()};
    for (int i = 0; i < 4; ++i) {
        // Even steps fade and odd steps reverse, so the second fade works on the original head and
        // the last reverse restores the direction.
        const int result = i % 2 == 0 ? tessarine_engine_end_fade_processing_edit_session(session, 5.0f)
                                      : tessarine_engine_reverse_processing_edit_session(session);
        ASSERT_EQ(result, working) << i;
        states.push_back(work());
    }
    // Two fades of 240 frames on two channels; a whole copy was 3.84 MB a step.
    EXPECT_EQ(held(), 2u * 2u * 240u * sizeof(float));
    // Compares sample by sample without tolerance. The sizes are checked first so that std::equal
    // never reads past the shorter buffer.
    auto same = [](const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (!std::equal(a.getReadPointer(ch), a.getReadPointer(ch) + a.getNumSamples(), b.getReadPointer(ch)))
                return false;
        return true;
    };
    for (int i = 3; i >= 0; --i) {
        ASSERT_EQ(tessarine_engine_undo_processing_edit_session(session), working);
        EXPECT_TRUE(same(work(), states[(size_t) i])) << "undo to state " << i;
    }
    // The total is the same with all four steps on the redo side; the reversals add nothing in
    // either direction.
    EXPECT_EQ(held(), 2u * 2u * 240u * sizeof(float));
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(tessarine_engine_redo_processing_edit_session(session), working);
        EXPECT_TRUE(same(work(), states[(size_t) i])) << "redo to state " << i;
    }
    // A crop keeps the earlier buffer whole; undo and redo swap it.
    ASSERT_EQ(tessarine_engine_crop_processing_edit_session(session, 0.25f, 0.75f), working);
    EXPECT_EQ(work().getNumSamples(), frames / 2);
    ASSERT_EQ(tessarine_engine_undo_processing_edit_session(session), working);
    EXPECT_TRUE(same(work(), states[4]));
    ASSERT_EQ(tessarine_engine_redo_processing_edit_session(session), working);
    EXPECT_EQ(work().getNumSamples(), frames / 2);
    EXPECT_EQ(tessarine_engine_end_processing_edit_session(session), 0);
}

TEST_F(EditSessions, UndoRestoresTheExactEarlierStateAndStopsPlayback)
{
    const auto file = writeRamp(testFolder().getChildFile("ramp.wav"), 44100, 1, 64);
    source = tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
    session = tessarine_engine_begin_processing_edit_session(source, &working);
    ASSERT_EQ(tessarine_engine_reverse_processing_edit_session(session), working);
    EXPECT_FLOAT_EQ(work().getSample(0, 0), 63.0f / 64.0f);
    // Starts playback of the working sample so that the undo has something to stop; a playing id
    // of 0 then means nothing plays.
    ASSERT_EQ(tessarine_engine_play_cached(working, 0, 100), 0);
    ASSERT_EQ(tessarine_engine_undo_processing_edit_session(session), working);
    EXPECT_EQ(gAudioEngine.deviceGraph.playingSampleId(), 0);
    EXPECT_FLOAT_EQ(work().getSample(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(work().getSample(0, 63), 63.0f / 64.0f);

    // Unloading the working sample leaves the session; its edits then fail.
    ASSERT_EQ(tessarine_engine_unload_cached(working), 0);
    // The code for a missing working sample is -2 for reverse but -3 for end fade and redo, where
    // -2 already means a bad length or an empty history. The undo above left one step to redo, so
    // redo gets as far as the missing sample.
    EXPECT_EQ(tessarine_engine_reverse_processing_edit_session(session), -2);
    EXPECT_EQ(tessarine_engine_end_fade_processing_edit_session(session, 5), -3);
    EXPECT_EQ(tessarine_engine_redo_processing_edit_session(session), -3);
}
