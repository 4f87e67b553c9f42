#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Per-processor states of the rack's effects; all zero after a reset.

struct HeatState {
    struct Channel {
        float dc = 0.0f;
        float noiseLow = 0.0f;
        float noiseBand = 0.0f;
        float outputLow = 0.0f;
        float outputHighFollower = 0.0f;
        float level = 0.0f;
    };
    std::array<Channel, 2> channels{};
};

// Stereo-linked: one pair of followers for both channels.
struct EdgeState {
    float fast = 0.0f;
    float slow = 0.0f;
};

struct FilterState {
    struct Channel {
        float s1 = 0.0f;
        float s2 = 0.0f;
        float bandS1 = 0.0f;
        float bandS2 = 0.0f;
        float noiseS1 = 0.0f;
        float noiseS2 = 0.0f;
        float level = 0.0f;
    };
    std::array<Channel, 2> channels{};
};

struct StylusState {
    std::array<std::vector<float>, 2> rings;
    int32_t writeIndex = 0;
    float level = 0.0f;
    std::array<float, 2> low{};
    std::array<float, 2> noiseHigh{};
};

struct WidthState {
    float sideLow = 0.0f;
};

// A linear ramp that behaves like juce::SmoothedValue<float>.
struct MonoFoldState {
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int32_t remaining = 0;
    int32_t rampLength = 0;
    bool initialised = false;
};
