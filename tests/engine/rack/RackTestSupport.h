#pragma once

#include "rack/RackProcessor.h"
#include "rack/TessarineRackSettings.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace racktest {

using Settings = TessarineRackSettings;
using Processor = TessarineProcessingRackSource::Processor;

inline std::shared_ptr<const Settings> parse(const std::string& json)
{
    auto settings = Settings::fromJson(json.c_str());
    EXPECT_NE(settings, nullptr) << json;
    return settings;
}

inline void fillSine(juce::AudioBuffer<float>& buffer, int channel, double frequency, double rate, float amplitude,
                     double phase = 0.0)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample(channel, i,
                         amplitude * (float) std::sin(juce::MathConstants<double>::twoPi * frequency * i / rate + phase));
}

inline void fillNoise(juce::AudioBuffer<float>& buffer, float amplitude, int seed = 7)
{
    juce::Random random(seed);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
}

inline double rms(const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
{
    double sum = 0.0;
    for (int i = start; i < start + count; ++i)
        sum += (double) buffer.getSample(channel, i) * buffer.getSample(channel, i);
    return std::sqrt(sum / count);
}

// Runs a buffer through a processor in blocks of `block` samples.
inline void processInBlocks(Processor& processor, juce::AudioBuffer<float>& buffer, const Settings& settings, int block)
{
    for (int start = 0; start < buffer.getNumSamples(); start += block)
        processor.process(buffer, start, std::min(block, buffer.getNumSamples() - start), settings);
}

inline bool sameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel, int start,
                        int count)
{
    return std::memcmp(a.getReadPointer(channel, start), b.getReadPointer(channel, start), sizeof(float) * (size_t) count)
           == 0;
}

// A stand-in for the upstream graph that renders a tone without allocating.
class ToneSource final : public juce::AudioSource {
public:
    void prepareToPlay(int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override
    {
        for (int i = 0; i < info.numSamples; ++i, ++n)
            for (int c = 0; c < info.buffer->getNumChannels(); ++c)
                info.buffer->setSample(c, info.startSample + i, 0.3f * std::sin(0.05f * (float) n + (float) c));
    }

private:
    int64_t n = 0;
};

// The frequency of a tone from its rising zero crossings (linearly interpolated).
inline double toneFrequency(const juce::AudioBuffer<float>& buffer, int channel, int start, int count, double rate)
{
    const float* x = buffer.getReadPointer(channel);
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (int i = start + 1; i < start + count; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double at = (i - 1) + (double) x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// The amplitude of a tone of `frequency` Hz in x[start, start + count), from
// a Hann-windowed DFT at that frequency.
inline double toneAmplitude(const std::vector<float>& x, size_t start, size_t count, double frequency, double rate)
{
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    double re = 0.0, im = 0.0, weights = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(twoPi * (double) i / (double) (count - 1));
        const double phase = twoPi * frequency * (double) i / rate;
        re += w * x[start + i] * std::cos(phase);
        im -= w * x[start + i] * std::sin(phase);
        weights += w;
    }
    return 2.0 * std::hypot(re, im) / weights;
}

// A folder of impulse responses named by TESSARINE_IR_DIR while it lives.
class ImpulseResponseFolder {
public:
    using Response = std::function<float(int channel, int frame)>;

    ImpulseResponseFolder()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("rack-irs-" + juce::String(juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
        setenv("TESSARINE_IR_DIR", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ImpulseResponseFolder()
    {
        unsetenv("TESSARINE_IR_DIR");
        folder.deleteRecursively();
    }

    void add(const juce::String& name, int frames, const Response& sample, int channels = 2, double rate = 48000.0)
    {
        juce::AudioBuffer<float> buffer(channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample(c, i, sample(c, i));
        const auto file = folder.getChildFile(name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), rate, (unsigned) channels, 24, {}, 0));
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    }
    void addCopy(const juce::String& name, const juce::File& original) { original.copyFileTo(folder.getChildFile(name)); }
    // A direct impulse and one echo `delay` frames later.
    void addEcho(const juce::String& name, int delay, int frames = 12000)
    {
        add(name, frames, [delay](int, int i) { return i == 0 ? 0.3f : i == delay ? 0.9f : 0.0f; }); // trimming keeps the direct part
    }

private:
    juce::File folder;
};

// The settings text as the page sends it: the base keys (`fields`, a JSON
// object's members without braces) at the top and in every module of the
// default chain, each module with its own automation (`veerixAutomation` for
// the Veerix module's). `chain` lists the module kinds in order.
inline std::string pageRackJson(const std::string& fields, const std::string& veerixAutomation = "{}",
                                const std::vector<std::string>& chain = {"heat", "deess", "transient", "freqshift",
                                                                         "spectraldelay", "space", "stereo"})
{
    const std::string base = fields + (fields.empty() ? "" : ", ") + R"("bpm": 120)";
    std::string order;
    std::string modules;
    for (const auto& kind : chain) {
        const std::string separator = order.empty() ? "" : ", ";
        order += separator + "\"" + kind + "\"";
        modules += separator + R"({"id": ")" + kind + R"(-original", "effect": ")" + kind + R"(", "settings": {)" + base
                   + R"(, "automation": )" + (kind == "freqshift" ? veerixAutomation : "{}") + "}}";
    }
    return "{" + base + R"(, "chainOrder": [)" + order + R"(], "rackModules": [)" + modules + "]}";
}

// Veerix's latency wherever the settings run it: the processor's own, or
// that of the module processor that holds the first Veerix module.
inline int veerixLatency(Processor& processor, const Settings& settings)
{
    for (size_t i = 0; i < settings.rackModules.size() && (int) i < processor.getNumModuleProcessors(); ++i)
        if (settings.rackModules[i].effect == Settings::effectVeerix)
            return processor.getModuleProcessor((int) i).getVeerixLatency();
    return processor.getVeerixLatency();
}

} // namespace racktest
