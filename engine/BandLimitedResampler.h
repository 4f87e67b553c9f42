#pragma once

#include "PlaybackTransport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tessarine {

// The one rate conversion between what the transport plays and the device:
// a variable-ratio windowed-sinc interpolator whose step is the source's
// rate over the device's times the live pitch ratio. The live pitch glides
// to a new value (a few milliseconds' time constant) instead of stepping at
// block edges; when the step moves content above the device's Nyquist
// frequency the kernel's cutoff is scaled down with it, so that content is
// removed instead of folded back. The kernel's centre trails the frames
// pulled from the transport by a constant number of source frames
// (kZeroCrossings, or that times the step when the cutoff is scaled), which
// `latencySeconds` reports in the transport's seconds.
class BandLimitedResampler final : public juce::AudioSource {
public:
    BandLimitedResampler(PlaybackTransport* input, int channels);

    // The live pitch ratio (1.0 = none); any thread.
    void setResamplingRatio(double ratio);
    double getResamplingRatio() const { return target.load(std::memory_order_acquire); }
    // How far what the device hears from this stage trails the transport's
    // position, in the transport's seconds (as of the last block).
    double latencySeconds() const { return latency.load(std::memory_order_acquire); }
    // Device frames from the next block on until the first frame the
    // transport gives from then on is heard, at its current rate and the live
    // pitch. Read under the device's callback lock (or with no device running).
    double framesUntilHeard() const;
    // True while frames the transport gave with sound (not silence) have not
    // all been heard yet (as of the last block).
    bool holdsSound() const { return sounding.load(std::memory_order_acquire); }

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    // Steps above this are played at it (no source is that fast).
    static constexpr double kMaxStep = 64.0;

private:
    void reset();
    // The live pitch the glide heads for.
    double liveGoal() const;
    // Source frames per device frame for a rate correction and a live pitch.
    static double stepAt(double correction, double live) { return std::min(correction * live, kMaxStep); }
    // Frames of input the kernel reaches either side of its centre at this step.
    static double reach(double step);
    void render(float* const* out, int channelsOut, int start, int count);
    void pull(int frames);
    void compact();

    PlaybackTransport* input;
    const int channels;
    std::atomic<double> target{1.0};
    std::atomic<double> latency{0.0};
    std::atomic<double> unheard{0.0}; // source frames pulled ahead of the kernel's centre
    std::atomic<bool> sounding{false};
    double deviceRate = 0.0;
    // Audio thread only.
    double live = 1.0;          // the gliding live pitch
    double approach = 1.0;      // its first stage
    juce::AudioBuffer<float> history; // the source frames, channel by channel
    int filled = 0;             // frames of history written
    int soundEnd = 0;           // history frames up to here may hold sound
    double centre = 0.0;        // the kernel's centre, in history frames
    double steps[64] = {};      // the step of each frame of a chunk
    std::vector<float> tapBuffer; // one frame's stretched kernel
    float* taps = nullptr;
    uint64_t lastTapStart = 0, lastTapStep = 0; // what `taps` holds
    int lastTapCount = 0;
};

} // namespace tessarine
