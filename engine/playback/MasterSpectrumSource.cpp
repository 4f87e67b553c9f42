/*
 * Each block is pulled from the input and passed on unchanged while keepHeard copies its first two
 * channels into two rings addressed by a running frame counter. Readers load that counter and
 * count backwards from it, so the newest frame n - 1 is their reference point. getSpectrum and
 * getPitch analyse the left ring alone; getStereoScope copies from both. The mutex covers only the
 * smoothed spectrum, which persists from one getSpectrum call to the next.
 */
#include "playback/MasterSpectrumSource.h"

#include <cmath>
#include <vector>

MasterSpectrumSource::MasterSpectrumSource(juce::AudioSource* in) : input(in) {}

// A zero counter makes the readers start over: getPitch answers 0 until 8192 new frames have
// arrived, and getSpectrum transforms zeros until 2048 have.
void MasterSpectrumSource::resetHistory()
{
    leftRing.fill(0.0f);
    rightRing.fill(0.0f);
    writeCounter.store(0, std::memory_order_release);
    std::lock_guard<std::mutex> lock(spectrumMutex);
    smoothedSpectrum.fill(0.0f);
}

void MasterSpectrumSource::prepareToPlay(int samplesPerBlockExpected, double rate)
{
    if (input != nullptr)
        input->prepareToPlay(samplesPerBlockExpected, rate);
    // getPitch derives its lag range from this rate, so a rate of zero or below is replaced to
    // keep that range usable.
    sampleRate.store(rate > 0.0 ? rate : 44100.0, std::memory_order_release);
    resetHistory();
}

void MasterSpectrumSource::releaseResources()
{
    if (input != nullptr)
        input->releaseResources();
    resetHistory();
}

void MasterSpectrumSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    // Without an input the block is silent and is not recorded, so the counter and the history
    // stay where they were.
    if (input == nullptr) {
        info.clearActiveBufferRegion();
        return;
    }
    input->getNextAudioBlock(info);
    keepHeard(info);
}

void MasterSpectrumSource::keepHeard(const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.numSamples < 1 || info.buffer->getNumChannels() < 1)
        return;

    const float* left = info.buffer->getReadPointer(0, info.startSample);
    // A one-channel block fills both rings with the same samples, so the scope shows equal sides.
    const float* right = info.buffer->getNumChannels() > 1 ? info.buffer->getReadPointer(1, info.startSample) : left;
    const uint64_t c = writeCounter.load(std::memory_order_relaxed);
    for (int i = 0; i < info.numSamples; ++i) {
        const size_t index = (size_t) ((c + (uint64_t) i) % kRingSize);
        leftRing[index] = left[i];
        rightRing[index] = right[i];
    }
    // The counter moves after the samples are written, so a reader that acquires the new value
    // also sees the frames it counts. It counts frames, not slots: frame 20000 lies in slot 3616.
    writeCounter.store(c + (uint64_t) info.numSamples, std::memory_order_release);
}

// Forward radix-2 transform without scaling. It needs exactly kFftSize elements, and kFftSize must
// stay a power of two for the halving and doubling below.
void MasterSpectrumSource::fftInPlace(std::complex<float>* x)
{
    const int n = kFftSize;
    // Reorders the input by reversed index bits; j is kept as the reverse of i by carrying from
    // the top bit down, giving 1024, 512, 1536 for i = 1, 2, 3. Swapping only when i < j exchanges
    // a pair once instead of undoing it.
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    // Each pass joins neighbouring transforms of half the length; w steps round the unit circle by
    // repeated multiplication, which avoids a sine and cosine per butterfly.
    for (int length = 2; length <= n; length <<= 1) {
        const float angle = -2.0f * juce::MathConstants<float>::pi / (float) length;
        const std::complex<float> wLength(std::cos(angle), std::sin(angle));
        for (int start = 0; start < n; start += length) {
            std::complex<float> w(1.0f, 0.0f);
            for (int k = 0; k < length / 2; ++k) {
                const std::complex<float> u = x[start + k];
                const std::complex<float> v = x[start + k + length / 2] * w;
                x[start + k] = u + v;
                x[start + k + length / 2] = u - v;
                w *= wLength;
            }
        }
    }
}

// Returns -1 for unusable arguments, 1 while there is something to show and 0 otherwise. Every
// valid call advances the smoothing, so the speed of the decay follows how often this is called.
int MasterSpectrumSource::getSpectrum(float* out, int count)
{
    if (out == nullptr || count < 1)
        return -1;

    std::array<std::complex<float>, kFftSize> x{};
    const uint64_t n = writeCounter.load(std::memory_order_acquire);
    int candidate = 0;
    // With too little history x stays zero, and the old levels simply decay.
    if (n >= (uint64_t) kFftSize) {
        float peak = 0.0f;
        for (int k = 0; k < kFftSize; ++k) {
            const float s = leftRing[(size_t) ((n - kFftSize + (uint64_t) k) % kRingSize)];
            peak = std::max(peak, std::abs(s));
            // A Hann window falls to zero at both ends of the 2048 frames, which limits leakage
            // between bins.
            const float window = 0.5f - 0.5f * std::cos(2.0f * juce::MathConstants<float>::pi * (float) k / 2047.0f);
            x[(size_t) k] = std::complex<float>(s * window, 0.0f);
        }
        candidate = peak > 0.00001f ? 1 : 0;
    }
    fftInPlace(x.data());

    std::lock_guard<std::mutex> lock(spectrumMutex);
    float largest = 0.0f;
    for (int b = 0; b < kSpectrumBins; ++b) {
        // A full-scale sine centred on a bin comes out of the windowed transform at about 512, so
        // m is then about 1. Levels run from 0 at -100 dB to 1 at -30 dB, with -65 dB at 0.5; the
        // 1e-8 floor keeps the logarithm finite.
        const float m = std::abs(x[(size_t) b]) / 512.0f;
        const float level = juce::jlimit(0.0f, 1.0f, (20.0f * std::log10(std::max(m, 1e-8f)) + 100.0f) / 70.0f);
        smoothedSpectrum[(size_t) b] = smoothedSpectrum[(size_t) b] * 0.35f + level * 0.65f;
        largest = std::max(largest, smoothedSpectrum[(size_t) b]);
    }
    for (int i = 0; i < count; ++i) {
        // One bin is picked per output, not a maximum over several: with count 256, out[1] shows
        // bin 4, and a count above 1024 repeats bins.
        const int bin = std::min((int) (((int64_t) i * kSpectrumBins) / count), kSpectrumBins - 1);
        out[i] = smoothedSpectrum[(size_t) bin];
    }
    // A decaying display still counts as active: from a level of 1, four silent calls return 1 and
    // the fifth, at about 0.005, returns 0.
    return largest > 0.01f ? 1 : candidate;
}

// Finds the lag at which the newest 8192 left frames best match themselves. A result of 0 leaves
// *outHz at 0; 1 means a pitch from 40 to 1200 Hz.
int MasterSpectrumSource::getPitch(float* outHz)
{
    if (outHz == nullptr)
        return -1;
    *outHz = 0.0f;
    const uint64_t n = writeCounter.load(std::memory_order_acquire);
    constexpr int window = 8192;
    constexpr int decimated = window / 4;
    if (n < (uint64_t) window)
        return 0;

    std::vector<double> d((size_t) decimated);
    double mean = 0.0;
    // Averaging groups of four frames is a rough low-pass and leaves 2048 points, which makes the
    // lag search far cheaper.
    for (int j = 0; j < decimated; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k)
            sum += leftRing[(size_t) ((n - window + (uint64_t) (4 * j + k)) % kRingSize)];
        d[(size_t) j] = sum / 4.0;
        mean += d[(size_t) j];
    }
    // A constant offset would correlate at every lag, so the mean is removed before the level is
    // tested.
    mean /= decimated;
    double energy = 0.0;
    for (auto& v : d) {
        v -= mean;
        energy += v * v;
    }
    if (std::sqrt(energy / decimated) < 0.0001)
        return 0;

    const double fs4 = sampleRate.load(std::memory_order_acquire) / 4.0;
    // At 48000 Hz the quarter rate is 12000, giving lags 10 to 300. The cap of 2046 leaves at
    // least two overlapping points.
    const int minLag = std::max((int) std::floor(fs4 / 1200.0), 2);
    const int maxLag = std::min((int) std::floor(fs4 / 40.0), 2046);
    if (minLag >= maxLag)
        return 0;

    std::vector<double> r((size_t) maxLag + 2, 0.0);
    for (int lag = minLag; lag <= maxLag; ++lag) {
        double cross = 0.0, a = 0.0, b = 0.0;
        for (int i = 0; i + lag < decimated; ++i) {
            cross += d[(size_t) i] * d[(size_t) (i + lag)];
            a += d[(size_t) i] * d[(size_t) i];
            b += d[(size_t) (i + lag)] * d[(size_t) (i + lag)];
        }
        // Dividing by the energy of both overlapping parts keeps long lags, which sum fewer
        // products, comparable with short ones.
        const double root = std::sqrt(a * b);
        r[(size_t) lag] = root > 1e-12 ? cross / root : 0.0;
    }

    // The best lag must be a true local maximum: at the range edge a falling
    // correlation only means the period lies outside the range.
    double best = -1.0;
    int bestLag = 0;
    for (int lag = minLag + 1; lag < maxLag; ++lag) {
        const double v = r[(size_t) lag];
        if (v > best && v >= r[(size_t) (lag - 1)] && v >= r[(size_t) (lag + 1)]) {
            best = v;
            bestLag = lag;
        }
    }
    if (bestLag < 1 || best < 0.38)
        return 0;

    // Multiples of the period match almost as well as the period itself. With peaks of 0.95 at lag
    // 100 and 0.96 at lag 200 the threshold is about 0.83, so lag 100 wins and the pitch is not an
    // octave low.
    const double threshold = std::max(0.86 * best, 0.38);
    for (int lag = minLag + 1; lag < bestLag; ++lag) {
        const double v = r[(size_t) lag];
        if (v >= threshold && v >= r[(size_t) (lag - 1)] && v >= r[(size_t) (lag + 1)]) {
            bestLag = lag;
            break;
        }
    }

    double period = bestLag;
    if (bestLag > minLag && bestLag < maxLag) {
        // A parabola through the peak and its neighbours places the maximum between whole lags:
        // 0.8, 0.9, 0.85 shift it by about +0.17. A nearly flat top has no usable curvature and
        // keeps the whole lag.
        const double a = r[(size_t) (bestLag - 1)], b = r[(size_t) bestLag], c = r[(size_t) (bestLag + 1)];
        const double den = a - 2.0 * b + c;
        if (std::abs(den) > 1e-9)
            period += juce::jlimit(-0.5, 0.5, 0.5 * (a - c) / den);
    }
    period = std::max(period, 1.0);
    const float hz = (float) (fs4 / period);
    if (std::isfinite(hz) && hz >= 40.0f && hz <= 1200.0f) {
        *outHz = hz;
        return 1;
    }
    return 0;
}

// The newest frames are aligned to the end of the output and zeros fill the front: with 400 frames
// heard and count 1000, 600 zeros come first. Returns 1 if either channel rises above the silence
// threshold.
int MasterSpectrumSource::getStereoScope(float* left, float* right, int count) const
{
    if (left == nullptr || right == nullptr || count < 1)
        return -1;
    const uint64_t n = writeCounter.load(std::memory_order_acquire);
    const int k = (int) std::min<uint64_t>({n, (uint64_t) count, (uint64_t) kRingSize});
    const int pad = count - k;
    std::fill(left, left + pad, 0.0f);
    std::fill(right, right + pad, 0.0f);
    float peak = 0.0f;
    for (int j = 0; j < k; ++j) {
        const size_t index = (size_t) ((n - (uint64_t) k + (uint64_t) j) % kRingSize);
        left[pad + j] = leftRing[index];
        right[pad + j] = rightRing[index];
        peak = std::max({peak, std::abs(left[pad + j]), std::abs(right[pad + j])});
    }
    return peak > 0.00001f ? 1 : 0;
}
