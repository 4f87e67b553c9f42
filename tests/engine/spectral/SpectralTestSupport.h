#pragma once

// Fixtures and peeks for the spectral session tests, through the real engine.
#include "TessarineAudioEngine.h"
#include "cq/CqtSettings.h"
#include "tessarine_engine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace spectraltest {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

using Channels = std::vector<std::vector<float>>;

inline int cacheChannels(const Channels& channels, double rate = kRate)
{
    auto buffer = std::make_unique<juce::AudioBuffer<float>>((int) channels.size(), (int) channels[0].size());
    for (size_t c = 0; c < channels.size(); ++c)
        buffer->copyFrom((int) c, 0, channels[c].data(), (int) channels[c].size());
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    return gAudioEngine.insertCachedSampleLocked(std::move(buffer), rate, "spectral-test");
}

inline std::vector<float> sine(size_t n, double hz, float amplitude, double rate = kRate)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * (float) std::sin(2.0 * kPi * hz * (double) i / rate);
    return x;
}

inline std::vector<float> noise(size_t n, float amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> x(n);
    for (auto& v : x)
        v = d(rng);
    return x;
}

inline std::vector<float> plus(std::vector<float> a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

inline Channels cachedChannels(int id)
{
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    auto* s = gAudioEngine.findCachedSampleLocked(id);
    Channels out;
    if (s == nullptr || s->buffer == nullptr)
        return out;
    for (int c = 0; c < s->buffer->getNumChannels(); ++c) {
        const float* p = s->buffer->getReadPointer(c);
        out.emplace_back(p, p + s->buffer->getNumSamples());
    }
    return out;
}

// Samples [from, from + frames) of every channel.
inline Channels slice(const Channels& channels, size_t from, size_t frames)
{
    Channels out;
    for (const auto& c : channels)
        out.emplace_back(c.begin() + (ptrdiff_t) from, c.begin() + (ptrdiff_t) (from + frames));
    return out;
}

// What the device reads from the source that plays when it reaches sample
// `from` (pulled between two audio blocks; the source's position is put back).
inline Channels pullPlayback(int64_t from, int frames)
{
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    const juce::ScopedLock device(*gAudioEngine.deviceGraph.callbackLock());
    auto* source = gAudioEngine.deviceGraph.memorySource();
    if (source == nullptr)
        return {};
    const auto position = source->getNextReadPosition();
    juce::AudioBuffer<float> out(2, frames);
    source->setNextReadPosition(from);
    source->getNextAudioBlock(juce::AudioSourceChannelInfo(&out, 0, frames));
    source->setNextReadPosition(position);
    Channels pulled;
    for (int c = 0; c < 2; ++c)
        pulled.emplace_back(out.getReadPointer(c), out.getReadPointer(c) + frames);
    return pulled;
}

struct Session {
    int id = 0;
    int working = 0;
    float duration = 0.0f;
};

inline Session open(int sampleId)
{
    Session s;
    s.id = tessarine_engine_begin_cqt_spectral_session(sampleId, &s.working, &s.duration);
    return s;
}

// The open session's record; the caller holds the engine lock.
inline CqtSpectralSession& sessionRecordLocked(int sessionId)
{
    CqtSpectralSession* session = gAudioEngine.spectralSessions.find(sessionId);
    if (session == nullptr)
        throw std::out_of_range("no spectral session " + std::to_string(sessionId));
    return *session;
}

// Runs f on the session record under the engine lock.
template <typename F>
auto withSession(int sessionId, F&& f)
{
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    return f(sessionRecordLocked(sessionId));
}

// True when the session's STFT frames are those of a whole new analysis of
// its working audio.
inline bool framesMatchTheAudio(int sessionId)
{
    return withSession(sessionId, [](CqtSpectralSession& s) {
        const auto* buffer = gAudioEngine.spectralSessions.spectralWorkingBufferLocked(s);
        CqtSpectralSession fresh;
        fresh.frameCount = s.frameCount;
        fresh.channelCount = s.channelCount;
        return buffer != nullptr && gAudioEngine.analyseStftSpectralSessionFromBuffer(fresh, *buffer)
               && fresh.stftFrameCount == s.stftFrameCount && fresh.stftFrames == s.stftFrames;
    });
}

// Resident anonymous memory of this process (heap, mappings), in bytes.
inline long long residentAnonymousBytes()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    long long kb = -1;
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "RssAnon:", 8) == 0)
            kb = std::atoll(line + 8);
    if (status != nullptr)
        std::fclose(status);
    return kb * 1024;
}

inline size_t undoDepth(int sessionId)
{
    return withSession(sessionId, [](CqtSpectralSession& s) { return s.undoHistory.size(); });
}

struct Stroke {
    std::vector<float> points;
    std::vector<int> modes;
    void add(float x, float y, float rx, float ry, float strength, int mode)
    {
        points.insert(points.end(), {x, y, rx, ry, strength});
        modes.push_back(mode);
    }
    int apply(int sessionId) const
    {
        return tessarine_engine_apply_cqt_spectral_session_stroke(sessionId, points.data(), modes.data(), (int) modes.size());
    }
};

inline int strokeOne(int sessionId, float x, float y, float rx, float ry, float strength, int mode)
{
    Stroke s;
    s.add(x, y, rx, ry, strength, mode);
    return s.apply(sessionId);
}

// The image row (y as the tools read it, 0 = top) of the constant-Q band nearest hz.
inline float bandPosition(double hz, double rate = kRate)
{
    const auto analyser = tessarine::tessarineMakeCqtAnalyser(rate, tessarine::kCqtMorphOverlap);
    const int nb = analyser.bandpassBands();
    int best = 0;
    for (int b = 0; b < nb; ++b)
        if (std::fabs(analyser.bandFrequency(b) * rate - hz) < std::fabs(analyser.bandFrequency(best) * rate - hz))
            best = b;
    return (float) best / (float) (nb - 1);
}

// Amplitude of a sinusoid of hz in x[from, to).
inline double toneAmplitude(const std::vector<float>& x, size_t from, size_t to, double hz, double rate = kRate)
{
    double re = 0, im = 0;
    for (size_t i = from; i < to; ++i) {
        re += x[i] * std::cos(2.0 * kPi * hz * (double) i / rate);
        im += x[i] * std::sin(2.0 * kPi * hz * (double) i / rate);
    }
    return 2.0 * std::sqrt(re * re + im * im) / (double) (to - from);
}

// Within one ulp of the larger of the two operands a delta step adds or
// takes away (float sums round at that scale).
inline bool withinUlp(float a, float b, float before, float after)
{
    const float scale = std::max(std::fabs(before), std::fabs(after));
    return std::fabs(a - b) <= std::nextafter(scale, INFINITY) - scale;
}

} // namespace spectraltest
