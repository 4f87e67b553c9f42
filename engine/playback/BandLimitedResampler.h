#pragma once

#include "playback/PlaybackTransport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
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
// removed instead of folded back. Large steps first pass half-band stages
// that halve the rate, so the sinc stage never reads more than a few source
// frames per device frame and the cost stays bounded at every step; the
// stage count follows the step, and a change of it crossfades over one chunk
// between two renderings of the same sound.
//
// A stop fades what the device hears out over kFadeFrames device frames at
// the sound's own step, then drops the unheard read-ahead, so the next sound
// starts clean.
class BandLimitedResampler final : public juce::AudioSource {
public:
    BandLimitedResampler(PlaybackTransport* input, int channels);

    // The live pitch ratio (1.0 = none); any thread.
    void setResamplingRatio(double ratio);
    double getResamplingRatio() const { return target.load(std::memory_order_acquire); }
    // How far what the device hears from this stage trails the transport's
    // position, in the transport's seconds (as of the last block): the frames
    // pulled ahead of the sinc's centre, half-band stages' delays included.
    double latencySeconds() const { return latency.load(std::memory_order_acquire); }
    // Device frames from the next block on until the first frame the
    // transport gives from then on is heard, at its current rate and the live
    // pitch, as the next block will set its stages up. Read under the
    // device thread between two blocks (or with no device running).
    double framesUntilHeard() const;
    // True while frames the transport gave with sound (not silence) have not
    // all been heard yet (as of the last block).
    bool holdsSound() const { return sounding.load(std::memory_order_acquire); }

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    static constexpr int kFadeFrames = 256;
    // Half-band stages at most, and the step they allow (no interface comes
    // near: a 384 kHz file at play_cached and live +24 on a 44.1 kHz device
    // is a step of 139); steps above it are played at it.
    static constexpr int kMaxStages = 10;
    static constexpr double kMaxStep = 3.0 * (1 << kMaxStages);

private:
    // One rate of the stream: level k holds every 2^k-th source frame's
    // place (frame i is centred on source frame 2^k i), kept from `first`.
    struct Level {
        juce::AudioBuffer<float> frames;
        int64_t first = 0;
        int count = 0;
        int64_t end() const { return first + count; }
    };

    // The live pitch the glide heads for.
    double liveGoal() const;
    void reset(int stages);
    int stagesFor(double smallestStep) const;
    // The stage count a start from silence sets up for this step, and the
    // source frames that set-up holds ahead of the sinc's centre.
    static int idealStages(double step);
    static int64_t freshReadAhead(int stageCount);
    bool heardOut(double widestStep) const;
    int64_t sourceFramesFor(int stage, int64_t levelEnd) const;
    void pullUntil(int64_t sourceEnd, int top);
    void runStages(int top);
    void activate(int stage);
    void keepCapacity(int k, int incoming);
    void render(int stage, float* const* out, int count);
    void advance(int count);

    PlaybackTransport* input;
    const int channels;
    std::atomic<double> target{1.0};
    std::atomic<double> latency{0.0};
    std::atomic<double> unheard{0.0}; // source frames pulled ahead of the sinc's centre
    std::atomic<bool> sounding{false};
    double deviceRate = 0.0;
    bool prepared = false;
    // Audio thread only.
    double live = 1.0;       // the gliding live pitch
    double approach = 1.0;   // its first stage
    std::array<Level, kMaxStages + 1> levels; // level 0: the source frames as pulled
    int stages = 0;          // half-band stages the sinc reads after
    int computed = 0;        // levels kept up to date (at least `stages`)
    int64_t centreWhole = 0; // the sinc's centre, in source frames: whole part
    double centreFraction = 0.0;
    int64_t soundEnd = 0;    // level-0 frames up to here may carry sound
    int fadeDone = -1;       // device frames of a stop's fade played, -1 when none runs
    double steps[64] = {};   // the step of each frame of a chunk, in source frames
    float rendered[2][2][64] = {}; // a chunk rendered at up to two stage counts
    std::vector<float> stageScratch; // a half-band stage's gathered input
    std::vector<float> tapBuffer; // one frame's stretched kernel
    float* taps = nullptr;
    uint64_t lastTapStart = 0, lastTapStep = 0; // what `taps` holds
    int lastTapCount = 0;
};

} // namespace tessarine
