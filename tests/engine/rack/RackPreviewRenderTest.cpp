// Rack preview through the real engine on the JACK dummy device, and the
// offline render of cached samples into 24-bit WAV files.
#include "RackTestSupport.h"
#include "support/FileSizeLimit.h"

#include "TessarineAudioEngine.h"
#include "playback/MemoryPlaybackSource.h"
#include "tessarine_engine.h"

#include <chrono>
#include <thread>

using namespace racktest;

namespace {

// Puts generated buffers into the engine's sample cache, hands the returned ids to the preview and
// render calls, and checks what the engine then plays or writes. Playback is judged through
// telemetry, the master scope and the engine's own objects; renders are judged by reading the WAV
// back. Engine objects are mostly inspected under mainMutex, with the device callback lock taken
// second where the audio thread is using them. The caching helpers take that non-recursive mutex
// themselves, so they must be called without it. A null buffer is accepted on purpose, to make
// entries that have an id but no audio.
int cacheBuffer(std::unique_ptr<juce::AudioBuffer<float>> buffer, double rate)
{
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    return gAudioEngine.insertCachedSampleLocked(std::move(buffer), rate, "rack test");
}

// The sine is generated at the sample's own rate, so it sounds at 440 Hz and lasts frames / rate
// seconds.
int cacheTone(double rate, int frames, int channels = 2, float amplitude = 0.4f)
{
    auto buffer = std::make_unique<juce::AudioBuffer<float>>(channels, frames);
    for (int c = 0; c < channels; ++c)
        fillSine(*buffer, c, 440.0, rate, amplitude);
    return cacheBuffer(std::move(buffer), rate);
}

// Returns the total duration, not the position reached, and fails the test if nothing is playing.
double playedSeconds()
{
    double position = 0.0, duration = 0.0;
    int playing = 0;
    EXPECT_EQ(tessarine_engine_get_playback_telemetry(&position, &duration, &playing), 0);
    EXPECT_EQ(playing, 1);
    return duration;
}

// Only names the folder and does not create it. Tests share it, so each uses its own file names.
juce::File renderFolder()
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("rack-renders");
}

struct WavFacts {
    int bits = 0;
    int channels = 0;
    double rate = 0.0;
    juce::AudioBuffer<float> audio;
};

// A file that can't be opened as WAV yields the zeroed defaults, so the caller's checks fail
// instead of crashing.
WavFacts readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
    WavFacts facts;
    if (reader == nullptr)
        return facts;
    facts.bits = (int) reader->bitsPerSample;
    facts.channels = (int) reader->numChannels;
    facts.rate = reader->sampleRate;
    // The buffer needs its full size before the read, which fills existing samples and doesn't
    // grow it.
    facts.audio.setSize(facts.channels, (int) reader->lengthInSamples);
    reader->read(&facts.audio, 0, facts.audio.getNumSamples(), 0, true, true);
    return facts;
}

// Starts and stops the engine around each test. The response folder is a member, so it is there
// before the engine starts and goes away only after TearDown has shut the engine down.
class RackPreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        irs.addEcho("room.wav", 2400);
        ASSERT_EQ(tessarine_engine_init(), 0) << "the JACK dummy device must be running";
    }
    void TearDown() override { tessarine_engine_shutdown(); }

    ImpulseResponseFolder irs;
};

} // namespace

// A plain TEST without the fixture, so nothing here starts the engine.
TEST(RackPreviewWithoutEngine, NotReadyIsCodeOne)
{
    EXPECT_EQ(tessarine_engine_play_cached_with_processing(1, "{}", 80.0f, 0), 1);
}

TEST_F(RackPreview, SpaceTailIsAddedOnlyWithoutLoop)
{
    const int id = cacheTone(44100.0, 44100);
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, R"({"spaceEnabled": true})", 80.0f, 0), 0);
    // One second of sound and the ten-second tail: 44100 * 11 frames at 44100 Hz.
    EXPECT_NEAR(playedSeconds(), 11.0, 1e-6);
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        EXPECT_TRUE(gAudioEngine.rack.stage().isEnabled());
        EXPECT_TRUE(gAudioEngine.deviceGraph.playsProcessed());
        // The cached buffer itself plays, then ten seconds of silence.
        auto* memory = dynamic_cast<tessarine::MemoryPlaybackSource*>(gAudioEngine.deviceGraph.memorySource());
        ASSERT_NE(memory, nullptr);
        EXPECT_TRUE(memory->readsFrom(gAudioEngine.findCachedSampleLocked(id)->buffer.get()));
        EXPECT_EQ(memory->getTotalLength(), 44100 * 11);
        // The device is pulling from this same source, so its callback must be held off while the
        // read position is moved, or it would play from the wrong place.
        const juce::ScopedLock device(*gAudioEngine.deviceGraph.callbackLock());
        const auto position = memory->getNextReadPosition();
        juce::AudioBuffer<float> tail(2, 44100);
        // Five seconds in is far beyond the single second of sound, so the block read here must be
        // pure silence.
        memory->setNextReadPosition(44100 * 5);
        memory->getNextAudioBlock(juce::AudioSourceChannelInfo(&tail, 0, 44100));
        // Puts the position back before the lock is released, so the device carries on where it
        // was.
        memory->setNextReadPosition(position);
        EXPECT_EQ(tail.getMagnitude(0, 44100), 0.0f);
    }

    // Same sample and settings but looping: the duration falls back to one second, since a tail
    // would leave a gap in the loop.
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, R"({"spaceEnabled": true})", 80.0f, 1), 0);
    EXPECT_NEAR(playedSeconds(), 1.0, 1e-6);
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        EXPECT_EQ(gAudioEngine.deviceGraph.previewBuffer(), nullptr); // the cached buffer itself plays
        EXPECT_TRUE(gAudioEngine.deviceGraph.playsLooping());
    }

    // Not looping, but without Space there is no tail either.
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, R"({"heatEnabled": true})", 80.0f, 0), 0);
    EXPECT_NEAR(playedSeconds(), 1.0, 1e-6);
    EXPECT_EQ(tessarine_engine_stop(), 0);
}

TEST_F(RackPreview, TimelineIsCountedInDeviceSamples)
{
    const int frames = 22050;
    const int id = cacheTone(22050.0, frames);
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, R"({"spaceEnabled": true, "spaceWet": 60})", 100.0f, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    // The rate is asked of the device because the test doesn't set it.
    const double deviceRate = gAudioEngine.deviceGraph.currentDevice()->getCurrentSampleRate();
    const juce::ScopedLock callback(*gAudioEngine.rack.callbackLockLocked());
    auto& processor = gAudioEngine.rack.stage().getProcessor();
    // One second of sample becomes one second of device samples: 22050 frames at 22050 Hz count as
    // 48000 on a 48 kHz device.
    EXPECT_EQ(processor.getLength(), std::llround(deviceRate * frames / 22050.0));
    EXPECT_TRUE(processor.isLooping());
    // Index 0 is the one response that SetUp put into the folder.
    EXPECT_EQ(processor.getLoadedSpaceIndex(), 0);
}

// The live shifter and a convolution (dry at wet 0) in the device graph.
TEST_F(RackPreview, VeerixAndSpaceReachTheDevice)
{
    const int id = cacheTone(48000.0, 48000 * 4);
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(
                  id, R"({"freqShiftEnabled": true, "freqShift": 12, "spaceEnabled": true, "spaceWet": 0})", 100.0f, 1),
              0);
    // Lets the shifter and the convolution get going, so the scope's 4096 frames hold settled
    // sound and not the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::vector<float> left(4096), right(4096);
    ASSERT_GE(tessarine_engine_get_master_stereo_scope(left.data(), right.data(), 4096), 0);
    juce::AudioBuffer<float> scope(2, 4096);
    scope.copyFrom(0, 0, left.data(), 4096);
    scope.copyFrom(1, 0, right.data(), 4096);
    // The scope holds device samples, so the frequency has to be worked out with the device's
    // rate.
    const double deviceRate = gAudioEngine.deviceGraph.currentDevice()->getCurrentSampleRate();
    // The transport converts the sample's rate, so the device hears the octave itself.
    EXPECT_NEAR(toneFrequency(scope, 0, 0, 4096, deviceRate), 880.0, 10.0);
    EXPECT_EQ(tessarine_engine_stop(), 0);
}

TEST_F(RackPreview, RefusalsLeavePlaybackAsItWas)
{
    const int id = cacheTone(48000.0, 4800);
    EXPECT_EQ(tessarine_engine_play_cached_with_processing(9999, "{}", 80.0f, 0), 2);
    EXPECT_EQ(tessarine_engine_play_cached_with_processing(id, nullptr, 80.0f, 0), 4);
    EXPECT_EQ(tessarine_engine_play_cached_with_processing(id, "{nope", 80.0f, 0), 4);
    // Caching a null buffer still gives a valid id, which is why this is code 3 and not the
    // unknown id's code 2.
    const int empty = cacheBuffer(nullptr, 48000.0);
    EXPECT_EQ(tessarine_engine_play_cached_with_processing(empty, "{}", 80.0f, 0), 3);

    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, R"({"stereoMono": true})", 80.0f, 1), 0);
    // Valid JSON, but an array instead of an object, gets the same code as unparsable text. By now
    // a looping preview is running, so there is something to leave undisturbed.
    EXPECT_EQ(tessarine_engine_play_cached_with_processing(id, "[1]", 80.0f, 0), 4);
    EXPECT_TRUE(gAudioEngine.rack.stage().currentSettings()->stereoMono); // the old settings stay
    EXPECT_NEAR(playedSeconds(), 0.1, 1e-6);                           // and so does playback
}

TEST_F(RackPreview, RenderWritesATwentyFourBitFileWithCodes)
{
    const auto folder = renderFolder().getChildFile("not-yet-there");
    // Removed first, so the render has to create the missing folder itself.
    folder.deleteRecursively();
    const auto file = folder.getChildFile("tessarine_render.wav");
    // The pointer refers to the string held inside file, so file must outlive each use of path.
    const char* path = file.getFullPathName().toRawUTF8();
    const int id = cacheTone(48000.0, 24000, 1, 0.5f);

    ASSERT_EQ(tessarine_engine_render_cached_with_processing(id, R"({"spaceEnabled": true, "spaceWet": 50})", path), 0);
    const auto written = readWav(file);
    EXPECT_EQ(written.bits, 24);
    EXPECT_EQ(written.channels, 1);
    EXPECT_EQ(written.rate, 48000.0);
    // Half a second of sound plus the ten-second tail, 504000 frames, still in mono like the
    // sample.
    EXPECT_EQ(written.audio.getNumSamples(), 24000 + 480000);
    EXPECT_LE(written.audio.getMagnitude(0, 0, written.audio.getNumSamples()), 0.9801f);

    // Nothing enabled and quiet: written as it is.
    ASSERT_EQ(tessarine_engine_render_cached_with_processing(id, "{}", path), 0);
    // The second render replaces the first at the same path. The peak staying at 0.5 shows that
    // quiet results are not raised to the 0.98 ceiling.
    EXPECT_NEAR(readWav(file).audio.getMagnitude(0, 0, 24000), 0.5f, 1e-5f);

    EXPECT_EQ(tessarine_engine_render_cached_with_processing(id, nullptr, path), -1);
    EXPECT_EQ(tessarine_engine_render_cached_with_processing(id, "{}", nullptr), -1);
    EXPECT_EQ(tessarine_engine_render_cached_with_processing(9999, "{}", path), -2);
    EXPECT_EQ(tessarine_engine_render_cached_with_processing(cacheBuffer(nullptr, 48000.0), "{}", path), -3);
    // Ten real samples with a rate of zero, so the rate alone causes this code.
    EXPECT_EQ(tessarine_engine_render_cached_with_processing(
                  cacheBuffer(std::make_unique<juce::AudioBuffer<float>>(1, 10), 0.0), "{}", path), -4);
    EXPECT_EQ(tessarine_engine_render_cached_with_processing(id, "{nope", path), -5);
    // An ordinary file standing where the target's folder should be, so the output can't be
    // created.
    const auto blocker = renderFolder().getChildFile("a-file");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    EXPECT_EQ(tessarine_engine_render_cached_with_processing(id, "{}", blocker.getChildFile("out.wav").getFullPathName().toRawUTF8()), -6);
}

TEST_F(RackPreview, RenderThatCannotWriteEveryByteFailsAndLeavesNoFile)
{
    const auto file = renderFolder().getChildFile("tessarine_cut.wav");
    const char* path = file.getFullPathName().toRawUTF8();
    const int id = cacheTone(48000.0, 30000);
    // A complete render comes first, because its size determines where the later ones are cut off.
    ASSERT_EQ(tessarine_engine_render_cached_with_processing(id, "{}", path), 0);
    for (const rlim_t limit : tessarine::testing::cutPoints((uintmax_t) file.getSize())) {
        {
            // The limit ends with this block, before the file check and the next round.
            tessarine::testing::FileSizeLimit full(limit);
            EXPECT_EQ(tessarine_engine_render_cached_with_processing(id, "{}", path), -8) << limit;
        }
        // On the first round a complete file was already at this path, so a failed render removes
        // what was there and not just its own partial output.
        EXPECT_FALSE(file.exists()) << limit;
    }
}

TEST_F(RackPreview, RenderLimitsLoudResultsToTheFixedPeak)
{
    auto loud = std::make_unique<juce::AudioBuffer<float>>(2, 4800);
    fillSine(*loud, 0, 440.0, 48000.0, 1.5f);
    fillSine(*loud, 1, 440.0, 48000.0, 0.75f);
    const int id = cacheBuffer(std::move(loud), 48000.0);
    const auto file = renderFolder().getChildFile("tessarine_loud.wav");
    ASSERT_EQ(tessarine_engine_render_cached_with_processing(id, "{}", file.getFullPathName().toRawUTF8()), 0);
    const auto written = readWav(file);
    ASSERT_EQ(written.channels, 2);
    // The louder channel sets one gain for both: 0.98 / 1.5 is about 0.653, which also brings 0.75
    // down to 0.49. Limiting each channel alone would have left the second at 0.75.
    EXPECT_NEAR(written.audio.getMagnitude(0, 0, 4800), 0.98f, 1e-4f);
    EXPECT_NEAR(written.audio.getMagnitude(1, 0, 4800), 0.49f, 1e-4f); // both channels scaled alike
}
