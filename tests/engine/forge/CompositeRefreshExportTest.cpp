// Refresh of a playing preview (the crossfading source and the hand-over on
// the running transport) and export as a 24-bit WAV file.
#include "CompositeTestSupport.h"

#include "forge/KilnworthRefreshMemoryAudioSource.h"
#include "support/FileSizeLimit.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace forgetest;
namespace fs = std::filesystem;

namespace {

// Pulls the source in blocks of the given sizes (repeating the last) into one channel list.
Channels pull(KilnworthRefreshMemoryAudioSource& source, int channels, int frames, std::vector<int> blocks)
{
    // The block is filled from frame 3 and not from 0, so a source that ignores startSample gives
    // wrong output. The block sizes used must leave room for those three frames in 8192.
    Channels out((size_t) channels);
    juce::AudioBuffer<float> block(channels, 8192);
    int done = 0;
    size_t b = 0;
    while (done < frames) {
        // The last size repeats once the list is used up, and the final block is cut to what is
        // still missing, so exactly `frames` frames come back.
        const int n = std::min(blocks[std::min(b++, blocks.size() - 1)], frames - done);
        block.clear();
        source.getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 3, n));
        for (int ch = 0; ch < channels; ++ch)
            out[(size_t) ch].insert(out[(size_t) ch].end(), block.getReadPointer(ch, 3), block.getReadPointer(ch, 3) + n);
        done += n;
    }
    return out;
}

TEST(RefreshSource, CrossfadeLengthsFollowLoopAndPosition)
{
    // The fade is at most 2048 frames. When looping, the position does not shorten it, because
    // reading wraps. Without a loop it ends at the shorter preview's end: 5000 - 4000 = 1000
    // frames remain, and at 6000 nothing does.
    const struct {
        int newFrames, oldFrames;
        long long position;
        bool loop, withOld;
        int fade;
    } cases[] = {
        {1000, 5000, 4500, true, true, 1000}, // a short new preview: the whole of it
        {5000, 5000, 0, false, true, 2048},
        {5000, 5000, 4000, false, true, 1000}, // up to the shorter end
        {5000, 5000, 6000, false, true, 0},    // past the new end: no crossfade
        {5000, 5000, 0, false, false, 0},      // not playing: no old audio
    };
    for (const auto& c : cases) {
        auto fresh = makeBuffer({constant(c.newFrames, 0.0f)});
        // Old is stereo and new is mono, so fadeChannels() can reach 2 only by way of the old
        // preview.
        auto old = makeBuffer({constant(c.oldFrames, 0.0f), constant(c.oldFrames, 0.0f)});
        KilnworthRefreshMemoryAudioSource source(*fresh, c.withOld ? old.get() : nullptr, c.position, c.loop);
        EXPECT_EQ(source.fadeLength(), c.fade) << c.newFrames << " " << c.position;
        if (c.fade > 0)
            EXPECT_EQ(source.fadeChannels(), 2) << "the old preview's channels";
    }
}

// A render that changes the channel count (a mono tail widened to stereo, or
// folded back): every output channel fades from what it played, the old
// preview's channel ch % K', to what it plays now.
TEST(RefreshSource, EveryOutputChannelFadesWhenTheChannelCountChanges)
{
    const int frames = 4000;
    // Constant levels make any change between neighbouring frames the work of the fade. The three
    // values differ, so a channel taken from the wrong place shows in the first or last frame.
    const auto mono = makeBuffer({constant(frames, 0.8f)});
    const auto stereo = makeBuffer({constant(frames, -0.4f), constant(frames, 0.6f)});
    for (const bool widened : {true, false}) {
        const auto& fresh = widened ? *stereo : *mono;
        const auto& old = widened ? *mono : *stereo;
        KilnworthRefreshMemoryAudioSource source(fresh, &old, 100, true);
        source.setNextReadPosition(100);
        // 3000 frames reach past the 2048 of the fade, so the last frame is the new preview alone.
        const auto out = pull(source, 2, 3000, {256});
        for (int ch = 0; ch < 2; ++ch) {
            const float before = old.getSample(ch % old.getNumChannels(), 0);
            const float after = fresh.getSample(ch % fresh.getNumChannels(), 0);
            EXPECT_NEAR(out[(size_t) ch][0], before, 1e-6f) << widened << " channel " << ch;
            // The largest change is 1.2, from 0.8 to -0.4. A raised cosine spreads it to less than
            // 0.001 per frame, while even the smallest jump, 0.2, would exceed the limit of 0.01.
            for (int k = 1; k < 2048; ++k)
                ASSERT_LT(std::abs(out[(size_t) ch][(size_t) k] - out[(size_t) ch][(size_t) k - 1]), 0.01f)
                    << "no step: " << widened << " channel " << ch << " at " << k;
            EXPECT_NEAR(out[(size_t) ch][2999], after, 1e-6f) << widened << " channel " << ch;
        }
    }
}

TEST(RefreshSource, TheFadeIsARaisedCosineAndBlockSizesDoNotMatter)
{
    const int frames = 6000;
    auto fresh = makeBuffer({sine(frames, 300.0, kRate), sine(frames, 500.0, kRate)});
    // The ramp gives each old frame its own value, so the expected value below tells exactly which
    // frame was read.
    auto old = makeBuffer({generate(5000, [](int i) { return (float) i / 5000.0f; }), constant(5000, -0.5f)});
    // From frame 4000 the old preview wraps after 1000 frames and the new one after 2000. Both
    // wraps fall inside the fade, and each has to use its own length.
    const long long position = 4000;

    KilnworthRefreshMemoryAudioSource reference(*fresh, old.get(), position, true);
    reference.setNextReadPosition(position);
    const auto expected = pull(reference, 2, 3000, {3000});
    for (int k = 0; k < 2048; ++k) {
        const float w = reference.fadeGain(k);
        // The rising gain is the raised cosine over the whole fade, worked out here on its own.
        const double raised = 0.5 - 0.5 * std::cos(3.141592653589793 * k / 2047.0);
        ASSERT_NEAR(w, raised, 1e-6) << k;
        // The old preview wraps at its own 5000 frames, not at the 6000 of the new one. At k =
        // 1000 it is back at 0.
        const float oldValue = (float) ((position + k) % 5000) / 5000.0f;
        ASSERT_FLOAT_EQ(expected[0][(size_t) k], fresh->getSample(0, (int) ((position + k) % frames)) * w + (1.0f - w) * oldValue) << k;
    }
    EXPECT_EQ(reference.fadeGain(0), 0.0f);
    EXPECT_EQ(reference.fadeGain(2047), 1.0f);
    for (int k = 2048; k < 3000; ++k)
        ASSERT_EQ(expected[1][(size_t) k], fresh->getSample(1, (int) ((position + k) % frames))) << "after the fade: the new preview";

    // 2047, 1, 5 puts block borders just before and just after the last fade frame. 4096 is cut to
    // 3000 by pull(), so the fade and what follows share one block.
    for (const auto& blocks : std::vector<std::vector<int>>{{1}, {7}, {256}, {2047, 1, 5}, {4096}}) {
        KilnworthRefreshMemoryAudioSource source(*fresh, old.get(), position, true);
        source.setNextReadPosition(position);
        EXPECT_EQ(pull(source, 2, 3000, blocks), expected) << blocks[0];
    }
}

// Every test gets its own folder as working directory, so exports can use relative paths and the
// files left behind can be counted.
class RefreshExportTest : public CompositeTest {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side out of each other's folders.
        folder = fs::temp_directory_path() / ("composite-export-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        fs::current_path(folder);
    }
    void TearDown() override
    {
        // The base class finishes first, and the folder goes after it. The error_code overload
        // reports a failed removal without throwing.
        CompositeTest::TearDown();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // Swallows the step trace of calls whose log is of no interest. The callable must return a
    // value, which is passed on.
    template <typename F>
    auto quiet(F&& f)
    {
        testing::internal::CaptureStderr();
        auto result = f();
        testing::internal::GetCapturedStderr();
        return result;
    }
    int refresh(const KilnworthRecipe& r) { return quiet([&] { return engine().refreshCachedKilnworthPreview(r); }); }
    int exportTo(const KilnworthRecipe& r, const char* path, std::string* log = nullptr)
    {
        testing::internal::CaptureStderr();
        const int code = engine().exportCachedKilnworthPreview(r, path);
        const auto captured = testing::internal::GetCapturedStderr();
        if (log != nullptr)
            *log = captured;
        return code;
    }
    bool playing()
    {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        return engine().deviceGraph.transportView().isPlaying();
    }
    fs::path folder;
};

TEST_F(RefreshExportTest, RefreshContinuesALoopingPreviewAtTheSamePoint)
{
    auto r = fullRecipe();
    EXPECT_EQ(refresh(r), 1) << "nothing played yet";
    ASSERT_EQ(quiet([&] { return engine().playCachedKilnworthPreview(r, true, true); }), 0);
    // The loop has wrapped once by now, and the play head stands near 0.3 s. A refresh that
    // started over or counted on without wrapping would be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // past the 900 ms loop end

    // The position the page sees, in seconds. It is read under the lock, which is released before
    // the refresh.
    const auto timeline = [&] {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        return engine().forge.regionFilter().position.load();
    };
    // The same recipe is a cache hit, so the swap is all that happens.
    const double before = timeline();
    ASSERT_EQ(refresh(r), 0);
    const double after = timeline();
    // Time passes between the two readings, so the head may move on a little but not back. The
    // loop end at 0.9 s is too far off for a wrap to interfere.
    EXPECT_GE(after, before - 1e-9) << "the play head does not jump back";
    EXPECT_LT(after - before, 0.05) << "the play point carries over";

    r.tailVolume = 80.0f; // a miss: a full render while the old preview plays on
    ASSERT_EQ(refresh(r), 0);
    std::lock_guard<std::mutex> lock(engine().mainMutex);
    auto& e = engine();
    EXPECT_TRUE(e.deviceGraph.transportView().isPlaying()) << "the transport goes on";
    const auto* source = dynamic_cast<KilnworthRefreshMemoryAudioSource*>(e.deviceGraph.memorySource());
    ASSERT_NE(source, nullptr);
    // Both previews loop and are 43200 frames long, so the fade gets its full length.
    EXPECT_EQ(source->fadeLength(), 2048);
    EXPECT_TRUE(source->readsFrom(e.deviceGraph.previewBuffer()));
    const double position = e.forge.regionFilter().position.load();
    EXPECT_LT(position, 0.9);
    EXPECT_NEAR(e.deviceGraph.transportView().getCurrentPosition(), position, 0.02)
        << "transport and timeline share the wrapped position";
    EXPECT_TRUE(e.forge.regionFilter().loop.load());
    EXPECT_DOUBLE_EQ(e.forge.regionFilter().previewDuration.load(), 0.9);
}

// The page sets the master pitch once, after play; the loop-wrap refreshes
// keep it. After each of three refreshes the device hears the tone at +5
// semitones, and the play head the page polls moves with the audio: the
// telemetry and the transport advance alike, at the pitched rate.
TEST_F(RefreshExportTest, MasterPitchHoldsThroughLoopRefreshes)
{
    const int frames = (int) (2.0 * kRate);
    KilnworthRecipe r;
    r.transientSampleId = addSample({sine(frames, 220.0, kRate), sine(frames, 220.0, kRate)}, kRate);
    r.totalDurationMs = 1500;
    ASSERT_EQ(quiet([&] { return engine().playCachedKilnworthPreview(r, true, true); }), 0);
    // This has to follow the play, which sets the audition character back to neutral. A refresh
    // must not do the same.
    ASSERT_EQ(tessarine_engine_set_kilnworth_audition_character(5.0f, 100.0f, -1, 0, 0, 0, 0, 0, 0), 0);
    // Five semitones are a factor of about 1.335, so the 220 Hz tone should be heard at about
    // 293.7 Hz. The 2 % allowed below is about 6 Hz, far too little to let the unpitched tone
    // pass.
    const double ratio = std::pow(2.0, 5.0 / 12.0), duration = 1.5;

    struct Heads {
        double telemetry, transport;
    };
    const auto heads = [&] {
        double position = 0.0, length = 0.0;
        int playing = 0;
        EXPECT_EQ(tessarine_engine_get_playback_telemetry(&position, &length, &playing), 0);
        EXPECT_EQ(playing, 1);
        return Heads{position, engine().deviceGraph.transportView().getCurrentPosition()};
    };
    // The distance travelled on a loop: from 1.4 s to 0.4 s is (0.4 - 1.4 + 1.5) = 0.5 s. It holds
    // for less than one full turn, and 400 ms at the raised pitch cover about 0.53 s.
    const auto advance = [&](double from, double to) { return std::fmod(to - from + duration, duration); };
    for (int refreshes = 1; refreshes <= 3; ++refreshes) {
        r.transientVolume = 100.0f - (float) refreshes; // a new render each time
        ASSERT_EQ(refresh(r), 0) << refreshes;
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // past the crossfade, a full pitch window
        float hz = 0.0f;
        EXPECT_EQ(tessarine_engine_get_master_pitch(&hz), 1) << refreshes;
        EXPECT_NEAR(hz, 220.0 * ratio, 220.0 * ratio * 0.02) << "the output's pitch after refresh " << refreshes;

        const auto before = heads();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto after = heads();
        const double heard = advance(before.transport, after.transport);
        EXPECT_NEAR(advance(before.telemetry, after.telemetry), heard, 0.03) << "after refresh " << refreshes;
        // The limit is about 0.43 s. Moving at the normal rate, the head would cover only about
        // 0.4 s in the same wait.
        EXPECT_GT(heard, 0.4 * ratio * 0.8) << "the audio moves at the pitched rate";
    }
}

TEST_F(RefreshExportTest, RefreshOfAnEndedPreviewAndAFailedRefresh)
{
    auto r = fullRecipe();
    ASSERT_EQ(quiet([&] { return engine().playCachedKilnworthPreview(r, true, true); }), 0);
    const auto playingPreview = preview();
    auto broken = r;
    // The render fails before anything is swapped, so both the sound and the current preview must
    // still be the old ones.
    broken.bodySampleId = 999999;
    EXPECT_EQ(refresh(broken), 2);
    EXPECT_TRUE(playing()) << "the old preview plays on";
    EXPECT_EQ(preview(), playingPreview) << "and stays current";

    ASSERT_EQ(quiet([&] { return engine().playCachedKilnworthPreview(r, true, false); }), 0);
    // Waits up to 3 s for the end, so a slow machine does not fail a preview that takes 0.9 s.
    for (int i = 0; i < 300 && playing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(playing()) << "a 900 ms preview ends by itself";
    r.totalDurationMs = 500;
    ASSERT_EQ(refresh(r), 0);
    EXPECT_FALSE(playing()) << "a stopped preview stays stopped";
    std::lock_guard<std::mutex> lock(engine().mainMutex);
    const auto* source = dynamic_cast<KilnworthRefreshMemoryAudioSource*>(engine().deviceGraph.memorySource());
    ASSERT_NE(source, nullptr);
    // With nothing playing there is no old audio to fade from, so the source starts on the new
    // preview directly.
    EXPECT_EQ(source->fadeLength(), 0);
    EXPECT_EQ(engine().deviceGraph.previewBuffer()->getNumSamples(), 24000);
    // The old preview ended near 0.9 s, which lies beyond the new end at 0.5 s, so the position
    // has to be brought back.
    EXPECT_LE(engine().deviceGraph.transportView().getCurrentPosition(), 0.5 + 1e-9) << "limited to the new length";
}

TEST_F(RefreshExportTest, ExportWrites24BitWavAndReplacesAnExistingFile)
{
    const auto r = fullRecipe();
    ASSERT_EQ(quiet([&] { return engine().playCachedKilnworthPreview(r, true, true); }), 0);
    std::string log;
    // The empty path is refused before playback is detached: the log holds the entry line alone,
    // and the preview goes on.
    EXPECT_EQ(exportTo(r, "", &log), 8);
    EXPECT_EQ(log, "[KILNWORTH DIAG] E01 export ENTER\n");
    EXPECT_TRUE(playing()) << "an empty path touches nothing";

    fs::create_directories("renders");
    {
        // One MiB of filler, more than the export needs: 43200 frames x 2 channels x 3 bytes are
        // 259200 bytes plus a header. The file can end up smaller only if it was replaced.
        std::ofstream junk("renders/snare.wav", std::ios::binary);
        junk << std::string(1 << 20, 'x');
    }
    ASSERT_EQ(exportTo(r, "renders/snare.wav", &log), 0);
    const auto lines = traceLines(log);
    EXPECT_EQ(lines.front(), "E01 export ENTER");
    EXPECT_EQ(lines[1], "E01A export lock acquired; playback detached");
    EXPECT_EQ(lines[lines.size() - 3], "E02 renderer returned 0");
    EXPECT_EQ(lines.back(), "E04 mutex acquired; stopping transport");
    // The export runs the normal preview render, so that render's own trace stands between the
    // E01A and E02 lines.
    EXPECT_EQ(lines[2], "01 playCachedKilnworthPreview ENTER");

    const fs::path written = folder / "renders" / "snare.wav";
    juce::WavAudioFormat wav;
    // The `true` makes the format delete the stream if no reader can be made. Otherwise the reader
    // owns it.
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(juce::File(written.string())), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->sampleRate, kRate);
    ASSERT_EQ(reader->lengthInSamples, 43200);
    EXPECT_LT(fs::file_size(written), (uintmax_t) (1 << 20)) << "replaced, not appended to";
    juce::AudioBuffer<float> back(2, 43200);
    reader->read(&back, 0, 43200, 0, true, true);
    const auto expected = preview();
    // Integer samples cannot hold values beyond full scale, hence the clamp. One 24-bit step is
    // about 1.2e-7, so the tolerance stays below two steps. Every seventh frame is checked.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 43200; i += 7)
            ASSERT_NEAR(back.getSample(ch, i), std::clamp(expected[(size_t) ch][(size_t) i], -1.0f, 1.0f), 2e-7f);

    std::lock_guard<std::mutex> lock(engine().mainMutex);
    EXPECT_FALSE(engine().deviceGraph.transportView().isPlaying());
    // Unlike a refresh, an export ends playback and leaves no source attached, although the
    // rendered preview can still be read.
    EXPECT_EQ(engine().deviceGraph.memorySource(), nullptr);
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder / "renders"))
        entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1u) << "no temporary file stays beside the export";
}

TEST_F(RefreshExportTest, ExportFailuresLeaveNoFile)
{
    const auto r = fullRecipe();
    { std::ofstream blocker("blocker"); }
    // The folder for the export cannot be created under a plain file, which gives code 9.
    EXPECT_EQ(exportTo(r, "blocker/out.wav"), 9) << "the parent is a file";
    auto broken = r;
    broken.transientSampleId = 0;
    // A render that fails passes its own code through, and the output file must not have been
    // created by then.
    EXPECT_EQ(exportTo(broken, "x.wav"), 2);
    EXPECT_FALSE(fs::exists("x.wav"));
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1u) << "only the blocker";
}

// A full disk while the preview is written: the export answers the write
// failure, the file that was there stays whole and no temporary is left.
TEST_F(RefreshExportTest, ExportThatCannotWriteEveryByteKeepsTheOldFile)
{
    const auto r = fullRecipe();
    ASSERT_EQ(exportTo(r, "first.wav"), 0);
    // The size of a complete export tells cutPoints() where the writing can be broken off.
    const auto size = (uintmax_t) fs::file_size("first.wav");
    { std::ofstream old("snare.wav", std::ios::binary); old << "the producer's earlier export"; }
    for (const rlim_t limit : tessarine::testing::cutPoints(size)) {
        int code = 0;
        {
            // The limit is in force only as long as this object lives. The block ends it before
            // the checks, which should run without it.
            tessarine::testing::FileSizeLimit full(limit);
            code = exportTo(r, "snare.wav");
        }
        EXPECT_EQ(code, 11) << limit;
        std::ifstream old("snare.wav", std::ios::binary);
        // The old content must be there in full, so the new audio cannot have been written
        // straight into the file under its final name.
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(old), {}) == "the producer's earlier export") << limit;
        size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            entries += entry.is_regular_file() ? 1 : 0;
        // The two files are first.wav and snare.wav. The count is repeated for each limit, so
        // leftovers of any single attempt are seen.
        EXPECT_EQ(entries, 2u) << "no temporary beside them, " << limit;
    }
}

} // namespace
