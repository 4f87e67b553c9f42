/*
 * Builds repeatable input for tests that run a whole forge: synthetic hits and tones, a filled-in
 * recipe that refers to them by sample id, and queries about what a run leaves behind. The fixture
 * stores the generated channels as engine samples first, because the recipe holds only their ids.
 * The trace reader works on text the test has already captured and needs no engine.
 */
#pragma once

#include "ForgeTestSupport.h"
#include "forge/KilnworthRecipe.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace forgetest {

constexpr double kRate = 48000.0;

// A deterministic snare-like hit: a noise burst over a decaying 190 Hz tone.
inline std::vector<float> snare(int frames, uint32_t seed, int channel = 0)
{
    std::vector<float> out((size_t) frames);
    // Unsigned wrap-around is well defined, so a seed and channel give the same noise on each run.
    // The channel changes only the noise; the tone is identical in both channels.
    uint32_t state = seed * 2654435761u + (uint32_t) channel * 40503u + 1u;
    for (int i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly; dividing by 2^23 and subtracting 1 maps them to -1
        // up to just under 1.
        const float noise = ((float) (state >> 8) / 8388608.0f - 1.0f);
        const float t = (float) i / (float) kRate;
        out[(size_t) i] = 0.5f * noise * std::exp(-18.0f * t) + 0.4f * std::sin(2.0f * (float) M_PI * 190.0f * t) * std::exp(-6.0f * t);
    }
    return out;
}

inline std::vector<float> sine(int frames, double hz, double rate, double phase = 0.0, float amplitude = 0.5f)
{
    return generate(frames, [&](int i) { return amplitude * (float) std::sin(2.0 * M_PI * hz * i / rate + phase); });
}

// The preview's lines of the step trace, in order, from captured standard error.
inline std::vector<std::string> traceLines(const std::string& captured)
{
    std::vector<std::string> lines;
    const std::string prefix = "[KILNWORTH DIAG] ";
    size_t start = 0;
    while (start < captured.size()) {
        size_t end = captured.find('\n', start);
        // A last line without a newline still counts.
        if (end == std::string::npos)
            end = captured.size();
        const std::string line = captured.substr(start, end - start);
        // Searching back from position 0 tests only the start of the line, so a prefix further in
        // does not match.
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line.substr(prefix.size()));
        start = end + 1;
    }
    return lines;
}

class CompositeTest : public EngineTest {
protected:
    // The four regions of a 1.5 s stereo snare, the typical forge.
    KilnworthRecipe fullRecipe()
    {
        const int frames = (int) (1.5 * kRate);
        const int transient = addSample({snare(frames, 1, 0), snare(frames, 1, 1)}, kRate);
        const int body = addSample({snare(frames, 2, 0), snare(frames, 2, 1)}, kRate);
        const int tail = addSample({snare(frames, 3, 0), snare(frames, 3, 1)}, kRate);
        const int overtone = addSample({sine(frames, 880.0, kRate)}, kRate);
        KilnworthRecipe r;
        r.transientSampleId = transient;
        r.bodySampleId = body;
        r.tailSampleId = tail;
        r.bodyStartMs = 60;
        r.tailStartMs = 300;
        r.transientBodyMorphMs = 40;
        r.bodyTailMorphMs = 80;
        r.transientHpfEnabled = true;
        r.transientHpfHz = 120;
        r.bodyLpfEnabled = true;
        r.bodyLpfHz = 6000;
        r.bodyDrive = 30;
        r.tailDist = 20;
        r.tailWidth = 40;
        r.overtoneSampleId = overtone;
        r.overtoneStartMs = 0;
        r.overtoneEndMs = 400;
        r.overtoneVolume = 30;
        r.overtoneFadeOut = 50;
        r.totalDurationMs = 900;
        r.masterFadeOut = 20;
        return r;
    }

    bool anyTemporaryLeft()
    {
        // The ids are literals, so a new temporary has to be added here or its leftover goes
        // unseen.
        for (int id : {-1000011, -1000012, -1000013, -1000014, -1000001})
            if (exists(id))
                return true;
        return false;
    }

    bool hasRenderCache()
    {
        // std::mutex is not recursive: the caller must not hold mainMutex already.
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        return engine().forge.stateLocked().renderCacheLocked() != nullptr;
    }
};

} // namespace forgetest
