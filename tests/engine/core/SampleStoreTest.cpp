/*
 * Tests how the engine keeps decoded audio under integer ids, driving it through its C entry
 * points and checking the store behind them. The tests write small audio files into a scratch
 * folder, load them by path or from memory, and compare the returned ids and error codes with
 * fixed numbers. The id links the steps: a load returns it, and cloning, exporting, playing and
 * unloading then name the sample by it. Plain loads also go through an entry kept per path, so the
 * order of loads and unloads within a test decides which id comes back.
 */
#include "support/EngineFixture.h"
#include "support/FileSizeLimit.h"
#include "support/WavFixtures.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tessarine::testing;

namespace {

// The C load functions return only an id or an error code, so the helpers here reach into
// gAudioEngine for the sample values that the tests compare.
class SampleStore : public ReadyEngineWithoutDevice {
protected:
    juce::File folder = testFolder();
    std::string path(const juce::File& f) { return f.getFullPathName().toStdString(); }

    // The id must belong to a sample that is still cached. The reference leads to the store's own
    // buffer, not to a copy, so fetch it again instead of keeping it across an unload.
    juce::AudioBuffer<float>& bufferOf(int id)
    {
        auto* sample = gAudioEngine.findCachedSampleLocked(id);
        EXPECT_NE(sample, nullptr);
        return *sample->buffer;
    }

    // Stream buffer iterators read unformatted, so bytes that look like white space survive, and
    // binary mode rules out newline translation. A file that cannot be opened gives an empty
    // vector.
    std::vector<uint8_t> bytesOf(const juce::File& file)
    {
        std::ifstream in(path(file), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

} // namespace

TEST_F(SampleStore, PlainCacheSharesByPathWhileTrimmedAndMemoryCachesAlwaysMakeNewSamples)
{
    const auto file = writeRamp(folder.getChildFile("ramp.wav"), 44100, 2, 1000);
    const int a = tessarine_engine_cache_wav(path(file).c_str());
    ASSERT_GE(a, 1);
    EXPECT_EQ(tessarine_engine_cache_wav(path(file).c_str()), a);

    // Trim 0 and fade 0 change nothing in the audio, yet each call must still make a sample of its
    // own.
    const int t1 = tessarine_engine_cache_wav_trimmed(path(file).c_str(), 0, 0);
    const int t2 = tessarine_engine_cache_wav_trimmed(path(file).c_str(), 0, 0);
    EXPECT_GE(t1, 1);
    EXPECT_NE(t1, t2);
    const auto bytes = bytesOf(file);
    const int m1 = tessarine_engine_cache_wav_memory(bytes.data(), bytes.size());
    const int m2 = tessarine_engine_cache_wav_memory(bytes.data(), bytes.size());
    EXPECT_NE(m1, m2);
    EXPECT_EQ(bufferOf(m1).getNumSamples(), 1000);
    EXPECT_EQ(gAudioEngine.findCachedSampleLocked(m1)->label, "library-memory-cache");

    // Unloading the trimmed sample whose label is the same path drops the path entry.
    EXPECT_EQ(tessarine_engine_unload_cached(t1), 0);
    // With the path entry gone this load cannot find the old id, although that sample is still
    // held. It therefore makes a second sample from the same file.
    const int again = tessarine_engine_cache_wav(path(file).c_str());
    EXPECT_NE(again, a);
    EXPECT_EQ(tessarine_engine_unload_cached(a), 0) << "the old sample stays until unloaded";
    // The first unload removed the id, so the second one finds nothing and returns 1.
    EXPECT_EQ(tessarine_engine_unload_cached(a), 1);
}

// The same fault has different codes on different entry points, and callers may depend on each:
// data that is not audio gives -4 from a path but -3 from memory, and the FIFO gives -4 plain but
// -3 trimmed.
TEST_F(SampleStore, ErrorCodesOfTheFileAndMemoryVariants)
{
    const auto text = folder.getChildFile("notes.txt");
    text.replaceWithText("no audio here");
    const auto bytes = bytesOf(text);
    const auto missing = path(folder.getChildFile("missing.wav"));
    // A FIFO named like a WAV has no writer: every file reader refuses it at once.
    const auto fifo = path(folder.getChildFile("pipe.wav"));
    ::unlink(fifo.c_str());
    // mkfifo fails if the name already exists, which is why a FIFO left by an earlier run is
    // unlinked first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case { const char* what; int got; int want; };
    // The calls run in order while this array is being built; the loop below only compares. They
    // must all finish before the shutdown further down, since they expect a ready engine.
    const Case cases[] = {
        {"null path", tessarine_engine_cache_wav(nullptr), -1},
        {"missing file", tessarine_engine_cache_wav(missing.c_str()), -3},
        {"not audio", tessarine_engine_cache_wav(path(text).c_str()), -4},
        {"memory null", tessarine_engine_cache_wav_memory(nullptr, 10), -1},
        {"memory empty", tessarine_engine_cache_wav_memory(bytes.data(), 0), -1},
        {"memory not audio", tessarine_engine_cache_wav_memory(bytes.data(), bytes.size()), -3},
        {"trimmed empty path", tessarine_engine_cache_wav_trimmed("", 0, 0), -1},
        {"trimmed missing", tessarine_engine_cache_wav_trimmed(missing.c_str(), 0, 0), -3},
        {"path not UTF-8", tessarine_engine_cache_wav("/tmp/\xc3\x28.wav"), -1},
        {"trimmed path not UTF-8", tessarine_engine_cache_wav_trimmed("/tmp/\xed\xa0\x80.wav", 0, 0), -1},
        {"play path not UTF-8", tessarine_engine_play_wav("/tmp/\xff.wav"), 1},
        {"export path not UTF-8", tessarine_engine_export_cached_wav(1, "/tmp/\xc0\xaf.wav"), -1},
        {"fifo", tessarine_engine_cache_wav(fifo.c_str()), -4},
        {"trimmed fifo", tessarine_engine_cache_wav_trimmed(fifo.c_str(), 0, 0), -3},
        {"play fifo", tessarine_engine_play_wav(fifo.c_str()), 4},
        {"standalone play fifo", tessarine_play_wav(fifo.c_str()), 3},
        {"trimmed memory not audio", tessarine_engine_cache_wav_memory_trimmed(bytes.data(), bytes.size(), 0, 0), -3},
        {"clone unknown", tessarine_engine_clone_cached(987654), -1},
        {"export unknown", tessarine_engine_export_cached_wav(987654, "/tmp/x.wav"), -2},
        {"export null path", tessarine_engine_export_cached_wav(1, nullptr), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;

    // With the engine down, the codes reveal which check comes first. The plain memory load still
    // reports the zero length (-1), while the trimmed loads report the missing engine (-2), even
    // for a null path.
    tessarine_engine_shutdown();
    EXPECT_EQ(tessarine_engine_cache_wav_memory(bytes.data(), 0), -1) << "length 0 is refused before readiness";
    EXPECT_EQ(tessarine_engine_cache_wav_memory_trimmed(bytes.data(), bytes.size(), 0, 0), -2) << "readiness first";
    EXPECT_EQ(tessarine_engine_cache_wav_trimmed(nullptr, 0, 0), -2);
}

namespace {

// Appends the low bytes of the value, least significant first, as RIFF files store numbers. For
// example, 48000 in 4 bytes becomes 80 BB 00 00. Bits above the requested width are dropped.
void put(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += (char) ((value >> (8 * i)) & 0xff);
}

// A 16-bit mono WAV holding `frames` real frames whose header declares
// `declaredBytes` of data; RF64 carries the declared size in its ds64 chunk.
std::string lyingWav(uint64_t declaredBytes, int frames, bool rf64)
{
    std::string wav = rf64 ? "RF64" : "RIFF";
    // RF64 uses all ones here to say that the real size is in the ds64 chunk; in the RIFF variant
    // it is simply another size larger than the file.
    put(wav, 0xffffffffu, 4);
    wav += "WAVE";
    if (rf64) {
        wav += "ds64";
        // 28 is the length of the four fields that follow: 8 + 8 + 8 + 4 bytes.
        put(wav, 28, 4);
        put(wav, declaredBytes + 36, 8);
        put(wav, declaredBytes, 8);
        // The frame count is half the byte count, because a 16-bit mono frame takes 2 bytes.
        put(wav, declaredBytes / 2, 8);
        put(wav, 0, 4);
    }
    wav += "fmt ";
    put(wav, 16, 4);
    // PCM, one channel. The later fields must agree with each other: 48000 frames per second times
    // 2 bytes per frame is the 96000 bytes per second below.
    put(wav, 1, 2);
    put(wav, 1, 2);
    put(wav, 48000, 4);
    put(wav, 96000, 4);
    put(wav, 2, 2);
    put(wav, 16, 2);
    wav += "data";
    // The RIFF variant has only 32 bits for the declared size, so a larger value would lose its
    // top bits here.
    put(wav, rf64 ? 0xffffffffu : declaredBytes, 4);
    for (int i = 0; i < frames; ++i)
        put(wav, 1000, 2);
    return wav;
}

} // namespace

TEST_F(SampleStore, AHeaderThatDeclaresMoreThanTheDataHoldsGetsOnlyTheRealFrames)
{
    // The truncated ones open through the platform reader, as the frames
    // their bytes really hold; with none, a WAV holds no audio to open.
    struct Case { const char* what; std::string bytes; int frames; };
    // The declared lengths are chosen to pass a plain range check. The RF64 case declares
    // 4294967292 bytes, which is 2147483646 frames, one less than the limit of 2^31 - 1, so only a
    // comparison with the bytes present can reveal the lie.
    const Case cases[] = {
        {"44-byte WAV declaring 4 GiB", lyingWav(0xfffffff0u, 0, false), 0},
        {"ten frames declaring 4 GiB", lyingWav(0xfffffff0u, 10, false), 10},
        {"RF64 declaring 4 GiB of frames", lyingWav((uint64_t(1) << 32) - 4, 10, true), 10},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto file = folder.getChildFile("lying" + juce::String(n++) + ".wav");
        file.replaceWithData(c.bytes.data(), c.bytes.size());
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        // The order matters: the checks for the case without frames pick each entry point's code
        // by its index.
        const int ids[] = {
            tessarine_engine_cache_wav(path(file).c_str()),
            tessarine_engine_cache_wav_memory(data, c.bytes.size()),
            tessarine_engine_cache_wav_trimmed(path(file).c_str(), 0, 0),
            tessarine_engine_cache_wav_memory_trimmed(data, c.bytes.size(), 0, 0),
        };
        if (c.frames == 0) {
            // Each path's code for a length outside 1 .. 2^31 - 1.
            EXPECT_EQ(ids[0], -5) << c.what;
            EXPECT_EQ(ids[1], -4) << c.what;
            EXPECT_EQ(ids[2], -4) << c.what;
            EXPECT_EQ(ids[3], -4) << c.what;
            // Playing reports the same number as the plain path load, but positive: 5 for -5.
            EXPECT_EQ(tessarine_engine_play_wav(path(file).c_str()), 5) << c.what;
            continue;
        }
        for (const int id : ids) {
            // Stops the test before bufferOf is asked for an id that is really an error code.
            ASSERT_GT(id, 0) << c.what;
            EXPECT_EQ(bufferOf(id).getNumSamples(), c.frames) << c.what << ": the frames its bytes hold";
            // The last frame is checked because a buffer padded with silence would show 0 there
            // instead of about 0.0305.
            EXPECT_FLOAT_EQ(bufferOf(id).getSample(0, c.frames - 1), 1000.0f / 32768.0f) << c.what;
        }
        EXPECT_EQ(tessarine_engine_play_wav(path(file).c_str()), 0) << c.what;
        tessarine_engine_stop();
    }
    // A truthful header still gets every frame.
    const auto whole = writeRamp(folder.getChildFile("whole.wav"), 48000, 2, 200000);
    const int id = tessarine_engine_cache_wav(path(whole).c_str());
    ASSERT_GT(id, 0);
    EXPECT_EQ(bufferOf(id).getNumSamples(), 200000);
    // The ramp's frame i holds i divided by the frame count, so the last frame on the second
    // channel proves that the file was read to its end.
    EXPECT_FLOAT_EQ(bufferOf(id).getSample(1, 199999), 199999.0f / 200000.0f);
}

TEST_F(SampleStore, TrimAndFadeArithmetic)
{
    // 1000 Hz makes 1 ms one frame.
    const auto file = writeRamp(folder.getChildFile("trim.wav"), 1000, 1, 100);
    const auto bytes = bytesOf(file);

    // 5000 ms would skip 5000 of the 100 frames. The start is held at frame 99, whose ramp value
    // is 0.99, so the result is not empty.
    const int beyond = tessarine_engine_cache_wav_trimmed(path(file).c_str(), 5000, 0);
    ASSERT_GE(beyond, 1);
    ASSERT_EQ(bufferOf(beyond).getNumSamples(), 1) << "a trim beyond the end keeps the last frame";
    EXPECT_FLOAT_EQ(bufferOf(beyond).getSample(0, 0), 99.0f / 100.0f);

    // Trimming 10 frames leaves 90, starting with frame 10 at 0.10. A fade spread over a single
    // frame has no slope, so that frame keeps its full value.
    const int untouched = tessarine_engine_cache_wav_memory_trimmed(bytes.data(), bytes.size(), 10, 1);
    ASSERT_EQ(bufferOf(untouched).getNumSamples(), 90);
    EXPECT_FLOAT_EQ(bufferOf(untouched).getSample(0, 0), 0.10f) << "a one-frame fade leaves the head alone";

    // Over two frames the fade gains are 0 and 1: the first frame is silent and the second is
    // already frame 11 at full level.
    const int two = tessarine_engine_cache_wav_trimmed(path(file).c_str(), 10, 2);
    EXPECT_FLOAT_EQ(bufferOf(two).getSample(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(bufferOf(two).getSample(0, 1), 0.11f);

    // Rounding a half to the nearest even number would give 20 here and leave 80 frames, so this
    // value tells the two rules apart.
    const int five = tessarine_engine_cache_wav_trimmed(path(file).c_str(), 20.5f, 5);
    const auto& b = bufferOf(five);
    ASSERT_EQ(b.getNumSamples(), 79) << "20.5 frames round away from zero to 21";
    // The gain rises as i / (5 - 1). At i = 2 the source frame is 23, so the result is 0.23 * 0.5
    // = 0.115; the frame after the fade is back at full level.
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(b.getSample(0, i), (21 + i) / 100.0f * (i / 4.0f), 1e-6) << i;
    EXPECT_NEAR(b.getSample(0, 5), 0.26f, 1e-6);
    EXPECT_EQ(gAudioEngine.findCachedSampleLocked(five)->label, path(file));
}

TEST_F(SampleStore, ExportWrites24BitPcmWithTheSampleRateAndChannels)
{
    const auto source = writeSine(folder.getChildFile("mono22k.wav"), 22050, 1, 2205, 300);
    const int id = tessarine_engine_cache_wav(path(source).c_str());
    const auto out = folder.getChildFile("out.wav");
    out.replaceWithText(std::string(100000, 'x')); // a longer old file must not leave a tail
    ASSERT_EQ(tessarine_engine_export_cached_wav(id, path(out).c_str()), 0);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(out));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 1u);
    EXPECT_EQ(reader->sampleRate, 22050);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_FALSE(reader->usesFloatingPointData);
    EXPECT_EQ(reader->lengthInSamples, 2205);
    reader.reset();
    // 2205 mono frames of 3 bytes make 6615 bytes, and 200 more leave room for the headers. The
    // old 100000-byte content would break this limit.
    EXPECT_LT(out.getSize(), 2205 * 3 + 200);

    // Export does not create missing parent folders; it fails with a code of its own.
    EXPECT_EQ(tessarine_engine_export_cached_wav(id, path(folder.getChildFile("no/such/folder/x.wav")).c_str()), -5);

    const int clone = tessarine_engine_clone_cached(id);
    EXPECT_GT(clone, id);
    EXPECT_EQ(gAudioEngine.findCachedSampleLocked(clone)->label, "__native_cache_clone__");
    EXPECT_NE(bufferOf(clone).getReadPointer(0), bufferOf(id).getReadPointer(0)) << "a clone is a deep copy";
}

// A full disk: whichever byte the file system refuses, the data's or only the
// last one, which the writer's final flush writes, the export fails and
// leaves no cut file that looks whole.
TEST_F(SampleStore, ExportThatCannotWriteEveryByteFailsAndLeavesNoFile)
{
    const auto source = writeSine(folder.getChildFile("stereo.wav"), 48000, 2, 30000, 300);
    const int id = tessarine_engine_cache_wav(path(source).c_str());
    const auto out = folder.getChildFile("cut.wav");
    // An export without a limit comes first, because its size is what the cut points are worked
    // out from.
    ASSERT_EQ(tessarine_engine_export_cached_wav(id, path(out).c_str()), 0);
    for (const rlim_t limit : cutPoints((uintmax_t) out.getSize())) {
        // Removes the file of the previous export, so that the check after the block sees only
        // what the failing export left behind.
        out.deleteFile();
        {
            // The limit holds only inside this block. It has to be lifted before the next pass and
            // before the last export, which must succeed.
            FileSizeLimit full(limit);
            EXPECT_EQ(tessarine_engine_export_cached_wav(id, path(out).c_str()), -7) << limit;
        }
        EXPECT_FALSE(out.exists()) << limit;
    }
    // Also shows that the failed exports left the cached sample usable.
    EXPECT_EQ(tessarine_engine_export_cached_wav(id, path(out).c_str()), 0) << "room again";
}

TEST_F(SampleStore, ClearWhilePlayingStopsPlaybackAndKeepsCounting)
{
    const auto file = writeSine(folder.getChildFile("long.wav"), 48000, 2, 48000, 220);
    const int id = tessarine_engine_cache_wav(path(file).c_str());
    ASSERT_EQ(tessarine_engine_play_cached(id, 0, 100), 0);
    EXPECT_EQ(tessarine_engine_clear_cache(), 0);
    // Starting at -1 makes it visible whether the call really wrote each value.
    double pos = -1, len = -1;
    int playing = -1;
    ASSERT_EQ(tessarine_engine_get_playback_telemetry(&pos, &len, &playing), 0);
    EXPECT_EQ(playing, 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(tessarine_engine_unload_cached(id), 1);
    // Clearing drops the path entry as well, so the file is loaded anew, but the id counter goes
    // on and an old id cannot come to mean a new sample.
    EXPECT_EQ(tessarine_engine_cache_wav(path(file).c_str()), id + 1);
}
