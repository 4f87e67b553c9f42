// The transport and the band-limited resampler pulled as the device thread
// pulls them, without a device: what a stop or a replace leaves heard, and
// the step played at the largest rates and pitches the interfaces allow.
#include "playback/BandLimitedResampler.h"
#include "playback/MemoryPlaybackSource.h"
#include "playback/PlaybackTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using tessarine::BandLimitedResampler;
using tessarine::MemoryPlaybackSource;
using tessarine::PlaybackTransport;

juce::AudioBuffer<float> constant(int frames, float value)
{
    juce::AudioBuffer<float> b(2, frames);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(b.getWritePointer(c), value, frames);
    return b;
}

// Pulls `block`-frame blocks from the resampler while `action` runs on
// another thread (started after `before` frames); returns channel 0 up to
// `after` frames past the action's end.
std::vector<float> pullWhile(BandLimitedResampler& resampler, int block, int before, int after,
                             const std::function<void()>& action)
{
    juce::AudioBuffer<float> buffer(2, block);
    std::vector<float> heard;
    for (int done = 0; done < before; done += block) {
        resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, 0, block));
        heard.insert(heard.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
    }
    std::atomic<bool> finished{false};
    std::thread other([&] {
        action();
        finished = true;
    });
    int tail = 0;
    while (tail < after) {
        const bool wasFinished = finished.load();
        resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, 0, block));
        heard.insert(heard.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
        if (wasFinished)
            tail += block;
        else
            std::this_thread::yield();
    }
    other.join();
    return heard;
}

} // namespace

// A stop, or a new start replacing what plays, while 0.5 DC plays: the level
// falls from full to silence over at least 256 device frames at every step
// and block size, and once silent nothing of the old sound is heard again
// (its read-ahead is not played at the new sound's step).
TEST(BandLimitedResampler, AStopOrReplaceFadesOverAtLeast256DeviceFramesAndLeavesNothingBehind)
{
    struct Case {
        const char* name;
        double sourceRate;
        int block;
        bool replace;
    } cases[] = {
        {"stop, same rate", 48000.0, 256, false},
        {"stop, 8 kHz source", 8000.0, 256, false},
        {"stop, step 8.7", 417600.0, 256, false},
        {"stop, blocks of 64", 48000.0, 64, false},
        {"stop, blocks of 2048", 44100.0, 2048, false},
        {"replace by silence at 5.5 kHz", 48000.0, 256, true},
        {"replace at 5.5 kHz, 8 kHz source", 8000.0, 256, true},
        {"replace at 5.5 kHz, step 8.7", 417600.0, 256, true},
    };
    const auto dc = constant(1 << 20, 0.5f);
    const auto silence = constant(1 << 16, 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlaybackSource sound(dc, true);
        MemoryPlaybackSource quiet(silence, true);
        PlaybackTransport transport;
        BandLimitedResampler resampler(&transport, 2);
        transport.setSource(&sound, 0, nullptr, c.sourceRate, 2);
        resampler.prepareToPlay(c.block, 48000.0);
        transport.start();
        const auto heard = pullWhile(resampler, c.block, 8192, 8192, [&] {
            transport.stop();
            if (c.replace) {
                transport.setSource(&quiet, 0, nullptr, 5512.5, 2);
                transport.start();
            }
        });
        size_t lastFull = 0, firstSilent = heard.size();
        for (size_t i = 0; i < heard.size(); ++i)
            if (std::abs(heard[i] - 0.5f) < 0.5e-3f)
                lastFull = i;
        for (size_t i = lastFull; i < heard.size(); ++i)
            if (std::abs(heard[i]) < 1e-6f) {
                firstSilent = i;
                break;
            }
        ASSERT_LT(firstSilent, heard.size()) << "never silent";
        EXPECT_GE(firstSilent - lastFull, 256u) << "frames from full level to silence";
        float after = 0.0f;
        for (size_t i = firstSilent; i < heard.size(); ++i)
            after = std::max(after, std::abs(heard[i]));
        EXPECT_LT(after, 1e-6f) << "the old sound is heard again after the fade";
        if (c.replace)
            EXPECT_TRUE(transport.isPlaying());
        transport.setSource(nullptr);
    }
}

// A tone at the steps the largest rates and pitches give (file rates to
// 384 kHz, play_cached and live pitch each +24): the device hears it at
// exactly the step's frequency, none flattened.
TEST(BandLimitedResampler, TheLargestStepsArePlayedExactly)
{
    struct Case {
        double fileRate, deviceRate, playSemitones, liveSemitones, toneHz;
    } cases[] = {
        {384000.0, 44100.0, 24.0, 24.0, 100.0},
        {176400.0, 48000.0, 24.0, 24.0, 300.0},
        {384000.0, 48000.0, 0.0, 24.0, 2000.0},
        {96000.0, 44100.0, 24.0, 0.0, 1500.0},
    };
    for (const Case& c : cases) {
        const double ratio = std::exp2(c.playSemitones / 12.0) * std::exp2(c.liveSemitones / 12.0);
        SCOPED_TRACE(std::to_string(c.fileRate) + " Hz file on " + std::to_string(c.deviceRate) + ", ratio "
                     + std::to_string(ratio));
        const int frames = (int) (c.fileRate * 0.5 * ratio) + 8192;
        juce::AudioBuffer<float> tone(2, frames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                tone.setSample(ch, i, 0.25f * (float) std::sin(2.0 * M_PI * c.toneHz * i / c.fileRate));
        MemoryPlaybackSource source(tone, false);
        PlaybackTransport transport;
        BandLimitedResampler resampler(&transport, 2);
        transport.setSource(&source, 0, nullptr, c.fileRate * std::exp2(c.playSemitones / 12.0), 2);
        resampler.setResamplingRatio(std::exp2(c.liveSemitones / 12.0));
        resampler.prepareToPlay(256, c.deviceRate);
        transport.start();
        const int heardFrames = (int) (0.4 * c.deviceRate);
        juce::AudioBuffer<float> out(2, heardFrames);
        for (int at = 0; at + 256 <= heardFrames; at += 256)
            resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&out, at, 256));
        // Upward zero crossings from 0.1 s on, placed linearly between frames.
        const float* x = out.getReadPointer(0);
        double firstAt = -1.0, lastAt = -1.0;
        int periods = -1;
        for (int i = (int) (0.1 * c.deviceRate); i < heardFrames - 256; ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
                lastAt = (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
                if (firstAt < 0.0)
                    firstAt = lastAt;
                ++periods;
            }
        ASSERT_GT(periods, 10);
        const double heardHz = periods * c.deviceRate / (lastAt - firstAt);
        EXPECT_NEAR(heardHz, c.toneHz * ratio, 1e-4 * c.toneHz * ratio);
        transport.setSource(nullptr);
    }
}

// A step from silence to 0.5 at a known source frame: the device hears its
// midpoint where the transport's position less latencySeconds() says it
// hears that frame, at every step (half-band stages included).
TEST(BandLimitedResampler, TheLatencyIsWhereTheDeviceHearsTheTransportsPosition)
{
    struct Case {
        double sourceRate, deviceRate, live;
    } cases[] = {
        {44100.0, 48000.0, 1.0}, {8000.0, 48000.0, 1.0},  {48000.0, 48000.0, 0.25},
        {384000.0, 48000.0, 1.0}, {1536000.0, 44100.0, 4.0}, {705600.0, 48000.0, 4.0},
    };
    for (const Case& c : cases) {
        const double step = c.sourceRate * c.live / c.deviceRate;
        SCOPED_TRACE("step " + std::to_string(step));
        const int onset = (int) (0.2 * c.sourceRate);
        auto audio = constant(onset + (int) (0.3 * c.sourceRate), 0.5f);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::clear(audio.getWritePointer(ch), onset);
        MemoryPlaybackSource source(audio, false);
        PlaybackTransport transport;
        BandLimitedResampler resampler(&transport, 2);
        transport.setSource(&source, 0, nullptr, c.sourceRate, 2);
        resampler.setResamplingRatio(c.live);
        resampler.prepareToPlay(256, c.deviceRate);
        transport.start();
        juce::AudioBuffer<float> block(2, 256);
        double previous = 0.0;
        bool found = false;
        for (int b = 0; b < 4000 && !found; ++b) {
            resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 0, 256));
            const float* x = block.getReadPointer(0);
            // The source frame heard at the block's end.
            const double heardAtEnd = (double) transport.getNextReadPosition() - resampler.latencySeconds() * c.sourceRate;
            for (int i = 0; i < 256 && !found; ++i) {
                const double before = i > 0 ? x[i - 1] : previous;
                if (before < 0.25 && x[i] >= 0.25) {
                    const double crossing = i - 1 + (0.25 - before) / (x[i] - before);
                    EXPECT_NEAR(heardAtEnd - (256.0 - crossing) * step, onset, std::max(1.0, step));
                    found = true;
                }
            }
            previous = x[255];
        }
        EXPECT_TRUE(found) << "the onset was never heard";
        transport.setSource(nullptr);
    }
}

// A start from silence, as the engine starts a sound: the transport without a
// source idles at the device's rate, then takes a file whose step (with the
// live pitch) wants another stage count. The delay framesUntilHeard() reports
// before the first block is where the device hears the file's first frame:
// 0.5 DC from frame 0 on is heard half up half a source frame before it. The
// rack's timeline starts by this delay.
TEST(BandLimitedResampler, FramesUntilHeardIsTheFirstBlocksDelayAtAStartFromSilence)
{
    struct Case {
        double fileRate, liveSemitones;
    } cases[] = {{192000.0, 0.0}, {96000.0, 24.0}, {22050.0, 24.0}, {8000.0, 24.0}, {48000.0, 0.0}};
    constexpr double kDevice = 48000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileRate) + " Hz file, live +" + std::to_string(c.liveSemitones));
        const double step = c.fileRate / kDevice * std::exp2(c.liveSemitones / 12.0);
        const auto audio = constant((int) c.fileRate, 0.5f);
        MemoryPlaybackSource source(audio, false);
        PlaybackTransport transport;
        BandLimitedResampler resampler(&transport, 2);
        resampler.setResamplingRatio(std::exp2(c.liveSemitones / 12.0));
        resampler.prepareToPlay(256, kDevice);
        juce::AudioBuffer<float> block(2, 256);
        for (int b = 0; b < 8; ++b) // idle
            resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 0, 256));
        transport.setSource(&source, 0, nullptr, c.fileRate, 2); // placed at its start
        const double predicted = resampler.framesUntilHeard();
        transport.start();
        double heard = -1.0, previous = 0.0;
        for (int b = 0; b < 64 && heard < 0.0; ++b) {
            resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 0, 256));
            const float* x = block.getReadPointer(0);
            for (int i = 0; i < 256 && heard < 0.0; ++i) {
                const double before = i > 0 ? x[i - 1] : previous;
                if (before < 0.25 && x[i] >= 0.25)
                    heard = 256.0 * b + i - 1 + (0.25 - before) / (x[i] - before);
            }
            previous = x[255];
        }
        ASSERT_GE(heard, 0.0) << "the onset was never heard";
        std::printf("step %.3f: predicted %.1f, heard %.1f device frames\n", step, predicted, heard);
        EXPECT_NEAR(predicted, heard + 0.5 / step, 0.5);
        transport.setSource(nullptr);
    }
}

// A device that stops (unplugged, the server gone) releases the graph and
// pulls no more blocks: a stop then settles at once instead of waiting for a
// fade no block will play, and nothing counts as still to be heard.
TEST(BandLimitedResampler, AStopAfterTheDeviceStoppedSettlesAtOnce)
{
    for (const bool wasPlaying : {true, false}) {
        SCOPED_TRACE(wasPlaying ? "stopped while playing" : "the stream ended, still ringing");
        const auto dc = constant(wasPlaying ? 1 << 18 : 2000, 0.5f);
        MemoryPlaybackSource sound(dc, false);
        PlaybackTransport transport;
        BandLimitedResampler resampler(&transport, 2);
        transport.setSource(&sound, 0, nullptr, 48000.0, 2);
        resampler.prepareToPlay(256, 48000.0);
        transport.start();
        juce::AudioBuffer<float> block(2, 256);
        // Until the stream ends (2000 frames) but not its ring, or a while.
        for (int b = 0; b < (wasPlaying ? 16 : 64); ++b) {
            resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 0, 256));
            if (!wasPlaying && transport.playState() == PlaybackTransport::State::ended)
                break;
        }
        ASSERT_EQ(transport.playState(), wasPlaying ? PlaybackTransport::State::playing : PlaybackTransport::State::ended);
        ASSERT_TRUE(resampler.holdsSound());
        resampler.releaseResources(); // what the device's stop calls
        transport.stop();
        EXPECT_EQ(transport.playState(), PlaybackTransport::State::stopped);
        EXPECT_FALSE(resampler.holdsSound());
        // The device comes back: the next sound starts clean.
        resampler.prepareToPlay(256, 48000.0);
        resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 0, 256));
        EXPECT_EQ(block.getMagnitude(0, 0, 256), 0.0f) << "the old sound was heard after the restart";
        transport.setSource(nullptr);
    }
}
