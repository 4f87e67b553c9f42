// The one-shot constant-Q spectrogram image of a cached sample.
#include "spectral/CqtViews.h"

#include "spectral/CqtDisplay.h"
#include "cq/CqtSettings.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Rows without hits stay 0; gaps between hits along time are interpolated,
// held flat before the first and after the last.
void fillGaps(std::vector<float>& image, const std::vector<unsigned char>& hit, int W, int H)
{
    for (int y = 0; y < H; ++y) {
        float* row = image.data() + (size_t) y * W;
        const unsigned char* rowHit = hit.data() + (size_t) y * W;
        int previous = -1;
        for (int x = 0; x < W; ++x) {
            if (!rowHit[x])
                continue;
            if (previous < 0) {
                for (int k = 0; k < x; ++k)
                    row[k] = row[x];
            } else if (x > previous + 1) {
                const float a = row[previous], b = row[x];
                for (int k = previous + 1; k < x; ++k)
                    row[k] = a + (b - a) * (float) (k - previous) / (float) (x - previous);
            }
            previous = x;
        }
        if (previous >= 0)
            for (int k = previous + 1; k < W; ++k)
                row[k] = row[previous];
    }
}

// One 1-2-1 by 1-2-1 pass, edges repeated.
std::vector<float> blur(const std::vector<float>& image, int W, int H)
{
    std::vector<float> out(image.size());
    static constexpr float kWeights[3] = {1.0f, 2.0f, 1.0f};
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            float sum = 0.0f;
            for (int dy = -1; dy <= 1; ++dy) {
                const int yy = std::clamp(y + dy, 0, H - 1);
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = std::clamp(x + dx, 0, W - 1);
                    sum += kWeights[dy + 1] * kWeights[dx + 1] * image[(size_t) yy * W + xx];
                }
            }
            out[(size_t) y * W + x] = sum / 16.0f;
        }
    }
    return out;
}

} // namespace

int tessarine::CqtViews::getCqtSpectrogram(int sampleId, float* out, int timeBins, int frequencyBins,
                                            float* outDurationSeconds)
{
    if (out == nullptr || outDurationSeconds == nullptr)
        return -1;
    if (timeBins < 32 || timeBins > 2048 || frequencyBins < 32 || frequencyBins > 1024)
        return -2;
    const int W = timeBins, H = frequencyBins;

    try {
        std::vector<float> mono;
        double rate = 0.0;
        {
            std::lock_guard<std::mutex> lock(context.mainMutex);
            if (!context.isReady())
                return -3;
            tessarine::CachedSample* sample = context.samples.findLocked(sampleId);
            if (sample == nullptr)
                return -4;
            if (sample->buffer == nullptr || !(sample->sampleRate > 0.0))
                return -5;
            const auto& buffer = *sample->buffer;
            if (buffer.getNumChannels() < 1 || buffer.getNumSamples() < 1)
                return -6;
            rate = sample->sampleRate;
            const int channels = buffer.getNumChannels();
            mono.assign((size_t) buffer.getNumSamples(), 0.0f);
            for (int c = 0; c < channels; ++c) {
                const float* x = buffer.getReadPointer(c);
                for (size_t i = 0; i < mono.size(); ++i)
                    mono[i] += x[i];
            }
            const float scale = 1.0f / std::sqrt((float) channels);
            for (auto& v : mono)
                v *= scale;
        }

        const int64_t n = (int64_t) mono.size();
        const auto analyser = tessarine::tessarineMakeCqtAnalyser(rate, tessarine::kCqtViewOverlap);
        const int nb = analyser.bandpassBands();

        std::vector<float> image((size_t) W * H, 0.0f);
        std::vector<unsigned char> hit(image.size(), 0);
        // Slice by slice into the image: a cell's largest value is the same
        // in any order, and a long sample never holds all its coefficients.
        analyser.analyseSlices(mono.data(), n, 0, n, [&](CqCoefficients& slice) {
            analyser.visit(slice, 0, nb, 0, n, [&](int b, int64_t t, std::complex<float>& z) {
                const double u = n > 1 ? (double) t / (double) (n - 1) : 0.0;
                const double v = nb > 1 ? (double) b / (double) (nb - 1) : 0.0;
                const int x = std::clamp((int) (u * (W - 1)), 0, W - 1);
                const int y = std::clamp((int) (v * (H - 1)), 0, H - 1);
                const size_t cell = (size_t) y * W + x;
                image[cell] = std::max(image[cell], std::abs(z));
                hit[cell] = 1;
            });
        });

        fillGaps(image, hit, W, H);
        const auto blurred = blur(image, W, H);
        const float reference = tessarine::tessarineCqtPercentileReference(blurred);
        for (size_t i = 0; i < blurred.size(); ++i)
            out[i] = tessarine::tessarineCqtDisplayValue(blurred[i], reference);
        *outDurationSeconds = (float) ((double) n / rate);
        std::printf("[TESSARINE CQT SPECTROGRAM 0.1.0] analysed cache %d (%d x %d)\n", sampleId, W, H);
        std::fflush(stdout);
        return 0;
    } catch (...) {
        return -7;
    }
}
