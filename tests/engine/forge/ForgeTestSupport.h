/*
 * Shared fixtures for the forge tests: plain float vectors become JUCE buffers, go into the global
 * engine and come back as vectors for comparison. EngineTest starts gAudioEngine once per suite
 * and clears its cache and curves after each test, so a test that shuts the engine down has to
 * start it again before it ends. The helpers that touch samples or the preview lock mainMutex
 * themselves. That mutex is not recursive, so a test already holding it must use the engine's
 * Locked methods directly.
 */
#pragma once

#include "TessarineAudioEngine.h"
#include "tessarine_engine.h"
#include "forge/KilnworthNumbers.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace forgetest {

using Channels = std::vector<std::vector<float>>;

inline std::unique_ptr<juce::AudioBuffer<float>> makeBuffer(const Channels& channels)
{
    // The first channel sets the frame count, so the others must be at least as long. An empty
    // list gives 0 channels and 0 frames, while {{}} gives one channel with 0 frames.
    const int frames = channels.empty() ? 0 : (int) channels[0].size();
    auto buffer = std::make_unique<juce::AudioBuffer<float>>((int) channels.size(), frames);
    for (int ch = 0; ch < (int) channels.size(); ++ch)
        for (int i = 0; i < frames; ++i)
            buffer->setSample(ch, i, channels[(size_t) ch][(size_t) i]);
    return buffer;
}

inline Channels toChannels(const juce::AudioBuffer<float>& buffer)
{
    Channels out((size_t) buffer.getNumChannels());
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        out[(size_t) ch].assign(buffer.getReadPointer(ch), buffer.getReadPointer(ch) + buffer.getNumSamples());
    return out;
}

inline std::vector<float> generate(int frames, const std::function<float(int)>& value)
{
    std::vector<float> out((size_t) frames);
    for (int i = 0; i < frames; ++i)
        out[(size_t) i] = value(i);
    return out;
}

inline std::vector<float> constant(int frames, float value) { return std::vector<float>((size_t) frames, value); }

// A known signal: value(channel, frame); optionally runs a hook inside each block.
class SignalSource final : public juce::AudioSource {
public:
    explicit SignalSource(std::function<float(int, int64_t)> v) : value(std::move(v)) {}
    void prepareToPlay(int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override
    {
        for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
            for (int i = 0; i < info.numSamples; ++i)
                info.buffer->setSample(ch, info.startSample + i, value(ch, frame + i));
        // Advances once per block, after all channels are written, so the channels see the same
        // frame numbers. prepareToPlay does not rewind it.
        frame += info.numSamples;
        // The hook runs before this call returns, so a source that wraps this one is still inside
        // its own block.
        if (duringBlock)
            duringBlock();
    }
    std::function<float(int, int64_t)> value;
    std::function<void()> duringBlock;
    int64_t frame = 0;
};

// Runs against the real engine on the machine's (JACK dummy) output device.
class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Has to be set before initialise, since the JACK client library reads it when it connects
        // and would otherwise try to start a server.
        setenv("JACK_NO_START_SERVER", "1", 1);
        ASSERT_EQ(gAudioEngine.initialise(), 0) << "needs the JACK dummy server of the test run";
    }
    static void TearDownTestSuite() { gAudioEngine.shutdown(); }

    void TearDown() override
    {
        gAudioEngine.clearCache();
        for (int r = 0; r < 3; ++r)
            for (int p = 0; p < 8; ++p)
                gAudioEngine.setKilnworthAutomation(r, p, nullptr, nullptr, 0);
    }

    TessarineAudioEngine& engine() { return gAudioEngine; }

    int addSample(const Channels& channels, double rate)
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        return gAudioEngine.insertCachedSampleLocked(makeBuffer(channels), rate, "forge-test");
    }

    // Unlike addSample, the caller picks the id and may pass a null buffer, which the tests use
    // for entries without audio.
    void putSample(int id, std::unique_ptr<juce::AudioBuffer<float>> buffer, double rate)
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        gAudioEngine.forge.storeKilnworthSampleLocked(id, std::move(buffer), rate, "forge-test");
    }

    Channels samples(int id)
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        auto* sample = gAudioEngine.findCachedSampleLocked(id);
        // An unknown id, a missing buffer and a buffer without channels all come back as an empty
        // list; use exists to tell the first apart.
        if (sample == nullptr || sample->buffer == nullptr)
            return {};
        return toChannels(*sample->buffer);
    }

    bool exists(int id)
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        return gAudioEngine.findCachedSampleLocked(id) != nullptr;
    }

    void setPreview(const Channels& channels, double rate)
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        gAudioEngine.deviceGraph.replacePreviewBuffer(makeBuffer(channels));
        gAudioEngine.deviceGraph.setPreviewRate(rate);
    }

    Channels preview()
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        if (gAudioEngine.deviceGraph.previewBuffer() == nullptr)
            return {};
        return toChannels(*gAudioEngine.deviceGraph.previewBuffer());
    }

    void setCurve(int region, int parameter, std::vector<float> times, std::vector<float> values)
    {
        // The point count comes from times, so values needs at least as many entries. A failed
        // ASSERT here leaves setCurve but not the test that called it.
        ASSERT_EQ(gAudioEngine.setKilnworthAutomation(region, parameter, times.data(), values.data(), (int) times.size()), 0);
    }
};

} // namespace forgetest
