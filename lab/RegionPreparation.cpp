/*
 * Changes audio buffers in place so that snare regions can be joined, and reduces a buffer to a
 * short curve for display. Region preparation makes the audio stereo, then cuts its start, then
 * fades in what is left; the order matters because the fade must shape the new first frames.
 * Lengths in milliseconds are turned into frames with the buffer's own rate, so resampling
 * beforehand changes the frame counts but not the timing. Channels of one buffer are expected to
 * be equally long, as loops index them all by one frame count.
 */
#include "RegionPreparation.h"

#include "AudioCodec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <soxr.h>
#include <stdexcept>

namespace tessarine::calix {

const char* regionName(SnareRegion region)
{
    switch (region) {
    case SnareRegion::Transient: return "transient";
    case SnareRegion::Body: return "body";
    case SnareRegion::Tail: return "tail";
    case SnareRegion::Overtone: return "overtone";
    }
    // Reached for a value outside the four enumerators. Leaving out a default case lets compilers
    // warn when a new region is not handled above.
    return "transient";
}

namespace {

// Every step that can grow the audio keeps it within the decode cap.
void checkSampleCap(size_t frames, size_t channels, const std::string& after)
{
    // Dividing the cap avoids the overflow that frames * channels could cause, and the test for
    // channels keeps the divisor above zero.
    if (channels > 0 && frames > kMaxDecodedSamples / channels)
        throw std::runtime_error("The audio is longer than the helper accepts (" + std::to_string(kMaxDecodedSamples)
                                 + " samples) " + after);
}

} // namespace

void _resample_to_sr(AudioBuffer& buffer, int targetRate)
{
    // Equal rates skip the resampler but not the cap, so a caller can rely on the limit whichever
    // way the function returns.
    if (buffer.sampleRate == targetRate) {
        checkSampleCap(buffer.frameCount(), buffer.channelCount(), "at " + std::to_string(targetRate) + " Hz");
        return;
    }
    // Must come before the casts to unsigned below, where a negative rate would turn into a huge
    // one and a zero rate would divide by zero.
    if (buffer.sampleRate <= 0 || targetRate <= 0)
        throw std::runtime_error("Cannot resample audio with a sample rate of 0 or less");
    const size_t inputFrames = buffer.frameCount();
    // Adding rate - 1 before dividing rounds up. From 44100 to 48000 Hz, 1000 frames give
    // 48,044,099 / 44100, so 1089 frames. The 64-bit product keeps ordinary lengths from
    // overflowing.
    const unsigned long long numerator = static_cast<unsigned long long>(inputFrames) * static_cast<unsigned>(targetRate);
    const size_t outputFrames = static_cast<size_t>((numerator + static_cast<unsigned>(buffer.sampleRate) - 1)
                                                    / static_cast<unsigned>(buffer.sampleRate));
    // A very low source rate multiplies the length: the decode cap holds here too.
    if (outputFrames > kMaxDecodedSamples / std::max<size_t>(1, buffer.channelCount()))
        throw std::runtime_error("The audio is too long once resampled to " + std::to_string(targetRate) + " Hz");
    // Channels are stored separately and passed one at a time, so the interleaved format with a
    // channel count of 1 is just a plain run of floats.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    for (auto& channel : buffer.channels) {
        std::vector<float> output(outputFrames, 0.0f);
        size_t produced = 0;
        if (inputFrames > 0 && outputFrames > 0) {
            soxr_error_t error = soxr_oneshot(buffer.sampleRate, targetRate, 1, channel.data(), inputFrames,
                                              nullptr, output.data(), outputFrames, &produced, &io, &quality,
                                              nullptr);
            if (error)
                throw std::runtime_error(std::string("Resampling failed: ") + error);
        }
        // The length rule is fixed: zeros pad what the resampler did not fill.
        std::fill(output.begin() + static_cast<std::ptrdiff_t>(std::min(produced, outputFrames)), output.end(), 0.0f);
        channel.swap(output);
    }
    // Set after the loop because each channel's conversion still reads the old rate.
    buffer.sampleRate = targetRate;
}

void _ensure_stereo(AudioBuffer& buffer)
{
    if (buffer.channels.size() == 1) {
        // Checked for two channels before the copy is made, so audio over the cap is refused
        // before its memory is doubled. A buffer without channels is left as it is.
        checkSampleCap(buffer.frameCount(), 2, "in stereo");
        buffer.channels.push_back(buffer.channels.front());
    }
}

void _apply_fade_in(AudioBuffer& buffer, int fadeMs, double power)
{
    const size_t frames = buffer.frameCount();
    // The product is widened before multiplying and the division drops fractions: 6 ms at 48000 Hz
    // is 288 frames. A negative length becomes 0.
    size_t n = static_cast<size_t>(std::max(0LL, static_cast<long long>(buffer.sampleRate) * fadeMs / 1000));
    n = std::min(n, frames);
    // The gain formula divides by n - 1, so a ramp of one frame cannot be computed and the audio
    // stays unchanged.
    if (n <= 1)
        return;
    for (size_t i = 0; i < n; ++i) {
        // Runs from exactly 0 at the first frame to 1 at the last. Powers above 1 rise late and
        // powers below 1 rise early: halfway, 1.15 gives about 0.45 and 0.85 about 0.55.
        float gain = static_cast<float>(std::pow(static_cast<double>(i) / static_cast<double>(n - 1), power));
        for (auto& channel : buffer.channels)
            channel[i] *= gain;
    }
}

static void dropLeadingFrames(AudioBuffer& buffer, int cutMs)
{
    const size_t frames = buffer.frameCount();
    if (frames == 0)
        return;
    long long cut = std::max(0LL, static_cast<long long>(buffer.sampleRate) * cutMs / 1000);
    // At least one frame survives, however short the audio is. The early return for empty audio is
    // needed here, since frames - 1 would be -1.
    cut = std::min<long long>(cut, static_cast<long long>(frames) - 1);
    for (auto& channel : buffer.channels)
        channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(cut));
}

AudioBuffer prepare_snare_region(AudioBuffer buffer, SnareRegion region)
{
    // The buffer was taken by value, so the caller's copy keeps its channels and length whatever
    // the steps below do.
    _ensure_stereo(buffer);
    switch (region) {
    case SnareRegion::Transient:
    case SnareRegion::Overtone:
        break;
    case SnareRegion::Body:
        dropLeadingFrames(buffer, kBodyCutMs);
        _apply_fade_in(buffer, kBodyFadeMs, kBodyFadePower);
        break;
    case SnareRegion::Tail:
        // At 48000 Hz this drops 2160 frames, and the fade then covers the next 672, or fewer if
        // the audio ends sooner.
        dropLeadingFrames(buffer, kTailCutMs);
        _apply_fade_in(buffer, kTailFadeMs, kTailFadePower);
        break;
    }
    return buffer;
}

void _apply_click_edge_fade(AudioBuffer& buffer, int fadeMs)
{
    _ensure_stereo(buffer);
    const size_t frames = buffer.frameCount();
    if (frames <= 1 || buffer.sampleRate <= 0 || fadeMs <= 0)
        return;
    // Round half to even, as the rule's printer does.
    long long n = static_cast<long long>(std::nearbyint(static_cast<double>(buffer.sampleRate) * fadeMs / 1000.0));
    // Each ramp gets at most half the frames, so the two do not overlap: 5 frames allow ramps of 2
    // and leave the middle one alone.
    long long half = std::max<long long>(1, static_cast<long long>(frames / 2));
    n = std::clamp<long long>(n, 1, half);
    // A single-frame ramp would divide by zero below, so the outermost samples are silenced
    // directly.
    if (n == 1) {
        for (auto& channel : buffer.channels) {
            channel.front() = 0.0f;
            channel.back() = 0.0f;
        }
        return;
    }
    for (long long i = 0; i < n; ++i) {
        // Half a cosine wave, mirrored onto the end by the second index. With n = 3 the gains are
        // 0, 0.5 and 1, so the first and last samples become zero.
        float gain = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i)
                                                             / static_cast<double>(n - 1)));
        for (auto& channel : buffer.channels) {
            channel[static_cast<size_t>(i)] *= gain;
            channel[frames - 1 - static_cast<size_t>(i)] *= gain;
        }
    }
}

void _safe_peak(AudioBuffer& buffer, float ceiling)
{
    float peak = 0.0f;
    for (const auto& channel : buffer.channels)
        for (float sample : channel)
            peak = std::max(peak, std::fabs(sample));
    // Quieter audio is not raised. Otherwise one factor serves all channels, which keeps their
    // balance: a peak of 1.94 under a ceiling of 0.97 scales everything by 0.5.
    if (!(peak > ceiling))
        return;
    const double scale = static_cast<double>(ceiling) / static_cast<double>(peak);
    for (auto& channel : buffer.channels)
        for (float& sample : channel)
            sample = static_cast<float>(static_cast<double>(sample) * scale);
}

double roundDecimal(double value, int decimals)
{
    if (!std::isfinite(value))
        return value;
    char text[512];
    // Printing and reading back rounds the exact binary value. 2.675 is stored slightly below its
    // written form, so two decimals give 2.67. A text too long for the buffer returns the value
    // unrounded.
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (error != std::errc())
        return value;
    double rounded = value;
    std::from_chars(text, end, rounded);
    // Turns negative zero into plain zero, as -0.001 at two decimals would otherwise come back as
    // -0.0.
    return rounded == 0.0 ? 0.0 : rounded;
}

// Interpolates between the two ranks around 92 percent. For 11 values the position is 9.2, giving
// the value at rank 9 plus 0.2 of the step to rank 10, counted from 0. The vector must not be
// empty, and its order is changed.
static double percentile92(std::vector<double>& magnitudes)
{
    const size_t count = magnitudes.size();
    const double position = 0.92 * static_cast<double>(count - 1);
    const size_t below = static_cast<size_t>(std::floor(position));
    const size_t above = std::min(below + 1, count - 1);
    std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(below), magnitudes.end());
    const double low = magnitudes[below];
    double high = low;
    // After nth_element nothing behind `below` is smaller than it, so the smallest of those is the
    // next rank and no full sort is needed.
    if (above != below)
        high = *std::min_element(magnitudes.begin() + static_cast<std::ptrdiff_t>(below) + 1, magnitudes.end());
    return low + (high - low) * (position - static_cast<double>(below));
}

std::vector<double> create_waveform_data(const AudioBuffer& buffer, size_t points)
{
    std::vector<double> values;
    const size_t frames = buffer.frameCount();
    const size_t channels = buffer.channelCount();
    if (frames > 0 && channels > 0) {
        std::vector<double> mono(frames, 0.0);
        for (const auto& channel : buffer.channels)
            for (size_t i = 0; i < frames; ++i)
                mono[i] += channel[i];
        // Averaging keeps the sign, so channels in opposite phase cancel out in the curve.
        for (double& sample : mono)
            sample /= static_cast<double>(channels);
        if (frames <= points) {
            for (double sample : mono)
                values.push_back(std::fabs(sample));
        } else {
            std::vector<double> magnitudes;
            for (size_t k = 0; k < points; ++k) {
                // Each slice ends where the next begins, so no frame is lost or counted twice.
                // With 1000 frames and 420 points the first slices are 0-2, 2-4 and 4-7, the end
                // excluded.
                const size_t begin = k * frames / points;
                const size_t end = (k + 1) * frames / points;
                if (end <= begin) {
                    values.push_back(0.0);
                    continue;
                }
                double sumSquares = 0.0;
                // Works on a copy, because taking absolute values and ranking would otherwise
                // alter `mono`.
                magnitudes.assign(mono.begin() + static_cast<std::ptrdiff_t>(begin),
                                  mono.begin() + static_cast<std::ptrdiff_t>(end));
                for (double& sample : magnitudes) {
                    sumSquares += sample * sample;
                    sample = std::fabs(sample);
                }
                const double rms = std::sqrt(sumSquares / static_cast<double>(end - begin));
                // The weights add up to 1, so a slice of constant level keeps that level. The
                // percentile lets short hits show more than the average alone would.
                values.push_back(0.72 * rms + 0.28 * percentile92(magnitudes));
            }
        }
        const double largest = values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
        for (double& value : values) {
            // Scales the loudest point to 1; silence stays at 0 instead of dividing by zero. The
            // power below 1 then lifts quiet parts, 0.5 becoming about 0.57.
            if (largest > 0.0)
                value /= largest;
            value = std::pow(std::clamp(value, 0.0, 1.0), 0.82);
        }
    }
    // Short or empty audio is filled up with zeros, so the caller gets exactly `points` values.
    values.resize(points, 0.0);
    for (double& value : values)
        value = roundDecimal(value, 5);
    return values;
}

} // namespace tessarine::calix
