/*
 * Turns a WAV into the data for a waveform display: averaged levels, the duration and, on request,
 * a spectrogram. The bytes come from the audio cache or a file, are decoded to floats and reduced
 * to two values per frame: the first channel's magnitude feeds levels, and the mean of the
 * channels feeds spectrogram. previewEnd limits how many frames both look at, while the duration
 * covers the whole file.
 */
#include "RenderFiles.h"
#include "StoreFiles.h"
#include "WavFiles.h"

#include "platform/JsonValues.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tessarine::renders {

using storage::fail;

namespace {

constexpr std::size_t kWindow = 1024;
constexpr std::uint64_t kColumnStride = 174;
constexpr std::size_t kMaxPeaks = 512;
constexpr std::size_t kMinPeaks = 16;

bool isCacheReference(const std::string& path) {
    return path.size() >= 18 && path.compare(0, storage::kCacheUriPrefix.size(), storage::kCacheUriPrefix) == 0;
}

// E: the preview's end in frames, from 1 to N.
std::uint64_t previewEnd(std::uint64_t frames, std::uint32_t rate, std::optional<float> previewSeconds) {
    // The negated comparison lets NaN, like zero and negatives, select the whole file.
    if (!previewSeconds || !(*previewSeconds > 0.0f)) return frames;
    const float t = *previewSeconds * float(rate);
    // Truncation toward zero, saturating at the top instead of overflowing.
    const std::uint64_t whole = t >= 18446744073709551616.0f ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(t);
    // At least one frame, because levels divides by a count capped by this value. A preview of 0.5
    // s at 48,000 Hz gives 24,000 unless the file is shorter.
    return std::max<std::uint64_t>(1, std::min(frames, whole));
}

std::vector<float> levels(const std::vector<float>& magnitude, std::uint64_t end, std::uint64_t points) {
    // Between 16 and 512 levels, but never more than there are frames: points 0 gives 16, or 5
    // when end is 5.
    const std::uint64_t count = std::min<std::uint64_t>({std::max<std::uint64_t>(points, kMinPeaks), end, kMaxPeaks});
    const std::uint64_t width = std::max<std::uint64_t>(end / count, 1);
    std::vector<float> peaks(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t from = i * width, to = std::min(end, from + width);
        double sum = 0;
        for (std::uint64_t f = from; f < to; ++f) sum += magnitude[f];
        peaks[i] = to > from ? float(sum / double(to - from)) : 0.0f;
    }
    return peaks;
}

std::vector<std::vector<float>> spectrogram(const std::vector<float>& mean, std::uint64_t end, std::uint32_t rate) {
    const double pi = 3.14159265358979323846;
    std::array<double, kWindow> window{}, cosines{}, sines{};
    double energy = 0;
    for (std::size_t l = 0; l < kWindow; ++l) {
        // A Hann window, which fades both ends to zero to limit leakage between bins. energy sums
        // its squares so that the normaliser can cancel the window's effect on power.
        window[l] = 0.5 - 0.5 * std::cos(2 * pi * double(l) / 1023.0);
        energy += window[l] * window[l];
        cosines[l] = std::cos(2 * pi * double(l) / double(kWindow));
        sines[l] = std::sin(2 * pi * double(l) / double(kWindow));
    }
    const double normaliser = energy * double(rate);
    // Room for the window to move, in hops of 174 frames. With end 48,000 it is 269, so the
    // columns spread over hops 0 to 269 and the last window covers 46,806 to 47,830. Up to 1,197
    // frames give 0, and every column shows the same window.
    const std::uint64_t step = end > kWindow ? (end - kWindow) / kColumnStride : 0;

    std::vector<std::vector<float>> rows(kSpectrogramBins, std::vector<float>(kSpectrogramColumns));
    std::array<double, kWindow> x{};
    for (std::size_t c = 0; c < kSpectrogramColumns; ++c) {
        const std::uint64_t start =
            std::uint64_t(std::floor(double(c) * double(step) / double(kSpectrogramColumns - 1))) * kColumnStride;
        // Positions past the preview's end count as silence, so inputs shorter than one window
        // still work.
        for (std::size_t l = 0; l < kWindow; ++l)
            x[l] = start + l < end ? double(mean[start + l]) * window[l] : 0.0;
        for (std::size_t j = 0; j < kSpectrogramBins; ++j) {
            double re = 0, im = 0;
            for (std::size_t l = 0; l < kWindow; ++l) {
                const std::size_t k = (j * l) % kWindow;  // exact angle 2 pi j l / 1024
                re += x[l] * cosines[k];
                im -= x[l] * sines[k];
            }
            // Bins above 0 are doubled for their mirror images at negative frequencies; bin 0 has
            // none.
            const double power = (j == 0 ? 1.0 : 2.0) * (re * re + im * im) / normaliser;
            const double db = 10.0 * std::log10(power + 1e-12);
            // Maps -110 dB to 0 and -30 dB to 1, so -70 dB gives 0.5. The small term above keeps
            // log10 away from zero: silence comes out at -120 dB and clamps to 0.
            rows[j][c] = float(std::clamp((db + 110.0) / 80.0, 0.0, 1.0));
        }
    }
    return rows;
}

}  // namespace

Result<DesktopWaveformData> read_desktop_waveform(const storage::LibraryAudioCache& cache, const std::string& inputPath,
                                                  std::uint64_t points, std::optional<float> previewSeconds,
                                                  bool includeSpectrogram) {
    Result<storage::AudioBytes> bytes = storage::AudioBytes{};
    if (isCacheReference(inputPath)) {
        bytes = cache.load_uri(inputPath);
        if (!bytes) return fail(bytes.error());
    } else {
        bytes = storage::read_whole_file(inputPath, std::numeric_limits<std::uint64_t>::max());
        if (!bytes) return fail("Could not open waveform WAV: " + bytes.error());
    }
    WavView wav;
    if (auto failed = parseWav(bytes->span(), wav)) return fail("Could not open waveform WAV: " + *failed);
    std::vector<float> samples;
    if (auto failed = readWavSamples(wav, samples)) return fail("Could not read waveform WAV: " + *failed);

    // A header with zero channels is read as mono, which avoids dividing by zero.
    const std::size_t channels = std::max<std::size_t>(wav.layout.channels, 1);
    // Rounded up, so a last frame lacking some channels still counts: 5 stereo samples make 3
    // frames, and the last mean is taken over one sample.
    const std::uint64_t frames = (samples.size() + channels - 1) / channels;
    const std::uint32_t rate = wav.layout.sampleRate;
    if (frames == 0 || rate == 0) return fail("Waveform WAV contains no audio");

    std::vector<float> magnitude(frames), mean(frames);
    for (std::uint64_t f = 0; f < frames; ++f) {
        const std::size_t from = f * channels, to = std::min(samples.size(), from + channels);
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) sum += samples[i];
        magnitude[f] = std::fabs(samples[from]);
        mean[f] = float(sum / double(to - from));
    }

    const std::uint64_t end = previewEnd(frames, rate, previewSeconds);
    DesktopWaveformData data;
    data.peaks = levels(magnitude, end, points);
    data.durationMs = double(frames) * 1000.0 / double(rate);
    if (includeSpectrogram) data.spectrogram = spectrogram(mean, end, rate);
    return data;
}

nlohmann::ordered_json to_wire(const DesktopWaveformData& data) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["peaks"] = platform::jsonFloatArray(data.peaks.data(), data.peaks.size());
    j["duration_ms"] = data.durationMs;
    if (data.spectrogram) {
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const auto& row : *data.spectrogram) rows.push_back(platform::jsonFloatArray(row.data(), row.size()));
        j["spectrogram"] = std::move(rows);
    } else {
        // The key is present either way, and null when no spectrogram was made.
        j["spectrogram"] = nullptr;
    }
    return j;
}

}  // namespace tessarine::renders
