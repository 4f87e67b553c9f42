// The one-shot constant-Q spectrogram image of a cached sample.
#include "spectral/CqtViews.h"

#include "spectral/CqtDisplay.h"
#include "cq/CqtSettings.h"
#include "threads/CqThreads.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// Rows without hits stay 0; gaps between hits along time are interpolated,
// held flat before the first and after the last.
void fillGaps(std::vector<float>& image, const std::vector<unsigned char>& hit, int W, int H)
{
    // With hits of 1 at x = 2 and 3 at x = 6, columns 0 and 1 become 1, columns 3 to 5 become 1.5,
    // 2 and 2.5, and everything after 6 becomes 3. A previous of -1 means the row has had no hit
    // yet.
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
    // The result goes to a separate image, since writing in place would feed already blurred
    // neighbours into later cells.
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
            // The nine weights sum to 16, so flat areas keep their level. A lone 16 becomes 4 in
            // its own cell, 2 beside it and 1 at the corners.
            out[(size_t) y * W + x] = sum / 16.0f;
        }
    }
    return out;
}

} // namespace

// Fills out with timeBins * frequencyBins values from 0 to 1, row by row, with band 0 in row 0.
// The caller provides that much room. Both outputs are written only after all the work has
// succeeded, so a negative return leaves them untouched.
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
        const juce::AudioBuffer<float>* held = nullptr;
        int channels = 0;
        int64_t frames = 0;
        {
            std::lock_guard<std::mutex> lock(context.mainMutex);
            if (!context.isReady())
                return -3;
            tessarine::CachedSample* sample = context.samples.findLocked(sampleId);
            if (sample == nullptr)
                return -4;
            if (sample->buffer == nullptr || !(sample->sampleRate > 0.0))
                return -5;
            held = sample->buffer.get();
            if (held->getNumChannels() < 1 || held->getNumSamples() < 1)
                return -6;
            rate = sample->sampleRate;
            channels = held->getNumChannels();
            frames = held->getNumSamples();
        }
        // The mono mix is read a window at a time under the lock, so other
        // commands go on between windows; a sample let go meanwhile ends it.
        mono.assign((size_t) frames, 0.0f);
        constexpr int64_t kWindow = (int64_t) 1 << 20;
        // Dividing by the root of the channel count keeps the power of unrelated channels; two
        // identical channels come out about 1.41 times as loud as one.
        const float scale = 1.0f / std::sqrt((float) channels);
        for (int64_t from = 0; from < frames; from += kWindow) {
            const int64_t to = std::min(frames, from + kWindow);
            std::lock_guard<std::mutex> lock(context.mainMutex);
            tessarine::CachedSample* sample = context.samples.findLocked(sampleId);
            // The raw pointer outlives the first lock, so it may be read only after the lookup
            // shows that the sample still owns this buffer. The pointer comparison must stay ahead
            // of the calls on held.
            if (sample == nullptr || sample->buffer.get() != held || held->getNumSamples() != frames
                || held->getNumChannels() != channels)
                return -4;
            for (int c = 0; c < channels; ++c) {
                const float* x = held->getReadPointer(c);
                for (int64_t i = from; i < to; ++i)
                    mono[(size_t) i] += x[i];
            }
            for (int64_t i = from; i < to; ++i)
                mono[(size_t) i] *= scale;
        }

        const int64_t n = (int64_t) mono.size();
        const auto analyser = tessarine::tessarineMakeCqtAnalyser(rate, tessarine::kCqtViewOverlap);
        const int nb = analyser.bandpassBands();

        std::vector<float> image((size_t) W * H, 0.0f);
        std::vector<unsigned char> hit(image.size(), 0);
        // Slice by slice into the image, every slice a part of the compute
        // pool: a cell's largest value is the same in any order, and a long
        // sample holds only the coefficients of the slices under way. A
        // slice draws into a strip of its own columns, joined under a lock.
        auto columnOf = [&](int64_t t) {
            // The first sample falls in column 0 and the last in column W - 1. The clamp also
            // catches coefficients whose position lies before the start or past the end of the
            // sample.
            const double u = n > 1 ? (double) t / (double) (n - 1) : 0.0;
            return std::clamp((int) (u * (W - 1)), 0, W - 1);
        };
        std::mutex joining;
        const std::vector<int64_t> slices = analyser.slicesOwning(n, 0, n);
        cqthreads::forEachAtMost((int) slices.size(), tessarine::kCqtViewSlicesAtOnce, [&](int part) {
            int64_t from = 0, to = 0;
            // This sets the range the slice reads, and analyseSlice expects its data to begin at
            // from, so it has to run first.
            analyser.sliceReads(n, slices[(size_t) part], from, to);
            CqCoefficients slice = analyser.analyseSlice(mono.data() + from, n, slices[(size_t) part]);
            // The bounds start crossed, so a slice without any values still has x0 > x1 afterwards
            // and returns early.
            int x0 = W - 1, x1 = 0;
            for (int b = 0; b < nb; ++b) {
                const auto& row = slice.rows[(size_t) b];
                if (row.values.empty())
                    continue;
                const int e = analyser.bandExponent(b);
                // A row holds one coefficient every 2^e samples: with e = 3, index 100 stands at
                // sample 800. The strip must span every column that visit reaches, or the cell
                // index below would leave it.
                x0 = std::min(x0, columnOf(row.first << e));
                x1 = std::max(x1, columnOf((row.first + (int64_t) row.values.size() - 1) << e));
            }
            if (x0 > x1)
                return;
            const int width = x1 - x0 + 1;
            std::vector<float> strip((size_t) width * H, 0.0f);
            std::vector<unsigned char> stripHit(strip.size(), 0);
            analyser.visit(slice, 0, nb, 0, n, [&](int b, int64_t t, std::complex<float>& z) {
                const double v = nb > 1 ? (double) b / (double) (nb - 1) : 0.0;
                // With more bands than rows, several bands share one: for 101 bands and 51 rows,
                // bands 50 and 51 both land in row 25, and the larger magnitude wins. With fewer
                // bands, some rows get no hit.
                const int y = std::clamp((int) (v * (H - 1)), 0, H - 1);
                const size_t cell = (size_t) y * width + (size_t) (columnOf(t) - x0);
                strip[cell] = std::max(strip[cell], std::abs(z));
                stripHit[cell] = 1;
            });
            // Only the joining is serialised; analysis and drawing run in parallel. Strips of
            // neighbouring slices can share columns, hence the maximum instead of a plain copy.
            const std::lock_guard<std::mutex> lock(joining);
            for (int y = 0; y < H; ++y) {
                for (int x = 0; x < width; ++x) {
                    const size_t from = (size_t) y * width + (size_t) x, to = (size_t) y * W + (size_t) (x0 + x);
                    if (!stripHit[from])
                        continue;
                    image[to] = std::max(image[to], strip[from]);
                    hit[to] = 1;
                }
            }
        });

        // Gaps are filled before the blur, or their zeros would darken the cells around them. The
        // reference comes from the blurred image because those are the values shown.
        fillGaps(image, hit, W, H);
        const auto blurred = blur(image, W, H);
        const float reference = tessarine::tessarineCqtPercentileReference(blurred);
        // A silent sample gets reference 1, and its zeros then map to 0.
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
