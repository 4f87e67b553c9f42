// The VOLUTE carve: soft-edged elliptic holes in a 4096-point short-time
// spectrum whose frequency axis follows the constant-Q bands.
#include "cq/CqtSettings.h"
#include "threads/CqThreads.h"
#include "spectral/SpectralPlaybackPause.h"
#include "spectral/SpectralSessionMath.h"
#include "spectral/SpectralSessions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <thread>

using tessarine::SpectralSessions;

namespace {

using tessarine::spectral::clampRange;
using tessarine::spectral::clampUnit;
using tessarine::spectral::toIndex;

constexpr double kPi = 3.14159265358979323846;
constexpr int kFft = 4096;
constexpr int kHop = 256;
constexpr int kBuckets = 256;
// A piece of a channel is at least this long, so that the frames computed on
// both sides of a piece's edge stay a small share of its work.
constexpr int64_t kMinPieceFrames = 32768;

struct CarvePoint {
    double x, y, radiusX, radiusY;
};

// 0 inside 6/7 of the radius, rising to 0.05 at 53/56 and towards 0.1 at the rim.
double holeGain(double d)
{
    if (d <= 6.0 / 7.0)
        return 0.0;
    if (d <= 53.0 / 56.0)
        return 0.05 * std::min((d - 6.0 / 7.0) / (5.0 / 56.0), 1.0);
    return 0.05 + 0.05 * std::min((d - 53.0 / 56.0) / (3.0 / 56.0), 1.0);
}

} // namespace

int SpectralSessions::applyPrecisionCqtCarveStrokeLocked(CqtSpectralSession& session, int sessionId,
                                                         const float* points, int count)
{
    auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr || points == nullptr || count < 1 || buffer->getNumSamples() != session.frameCount
        || buffer->getNumChannels() < 1 || !(session.sampleRate > 0.0))
        return -4;
    const double rate = session.sampleRate;
    const int64_t frames = session.frameCount;

    std::vector<CarvePoint> carve((size_t) count);
    std::array<std::vector<int>, kBuckets> buckets;
    for (int i = 0; i < count; ++i) {
        const float* p = points + (size_t) i * 5;
        CarvePoint& c = carve[(size_t) i];
        c = {clampUnit(p[0]), clampUnit(p[1]), clampRange(p[2], 0.001, 0.5), clampRange(p[3], 0.001, 0.5)};
        const int64_t lo = std::clamp<int64_t>(toIndex(std::floor((c.x - c.radiusX) * kBuckets)), 0, kBuckets - 1);
        const int64_t hi = std::clamp<int64_t>(toIndex(std::floor((c.x + c.radiusX) * kBuckets)), lo, kBuckets - 1);
        for (int64_t b = lo; b <= hi; ++b)
            buckets[(size_t) b].push_back(i);
    }

    double fTop = 1.0, fBottom = 1.0;
    try {
        const auto analyser = tessarine::tessarineMakeCqtAnalyser(rate, tessarine::kCqtMorphOverlap);
        const int nb = analyser.bandpassBands();
        if (nb >= 1) {
            fTop = std::max(analyser.bandFrequency(0) * rate, 1.0);
            fBottom = std::max(analyser.bandFrequency(nb - 1) * rate, 1.0);
        }
    } catch (...) {
        return -5;
    }
    const double lnTop = std::log(fTop), lnBottom = std::log(fBottom);
    if (std::fabs(lnBottom - lnTop) < 1e-12)
        return -5;

    // Frame f starts at sample kHop f - kFft/2; its time and its bucket.
    const int64_t lastFrame = frames / kHop;
    auto frameTime = [&](int64_t f) {
        return frames <= 1 ? 0.0 : std::min((double) (kHop * f) / (double) (frames - 1), 1.0);
    };
    auto frameBucket = [&](double tn) -> const std::vector<int>& {
        return buckets[(size_t) std::min<int64_t>(toIndex(std::floor(tn * kBuckets)), kBuckets - 1)];
    };

    SpectralStrokeHistory step;
    std::vector<float> window((size_t) kFft);
    std::vector<double> binPosition((size_t) kFft / 2 + 1, -1.0);
    std::vector<std::pair<int, int>> pointBins((size_t) count, {kFft / 2 + 1, -1});
    std::vector<char> frameChanges;
    try {
        for (int n = 0; n < kFft; ++n)
            window[(size_t) n] = (float) (0.5 - 0.5 * std::cos(2.0 * kPi * n / kFft));
        // The per-bin position on the band axis, 0 at fTop and 1 at fBottom; -1 outside the range.
        for (int k = 0; k <= kFft / 2; ++k) {
            const double fk = rate * k / kFft;
            if (fk >= fBottom && fk <= fTop)
                binPosition[(size_t) k] = std::clamp((std::log(std::max(fk, 1.0)) - lnTop) / (lnBottom - lnTop), 0.0, 1.0);
        }
        // Per point, the bins its ellipse can reach (v^2 < 1); an empty range when none.
        for (int i = 0; i < count; ++i)
            for (int k = 0; k <= kFft / 2; ++k) {
                const double yk = binPosition[(size_t) k];
                const double v = (yk - carve[(size_t) i].y) / carve[(size_t) i].radiusY;
                if (yk >= 0.0 && v * v < 1.0) {
                    auto& [low, high] = pointBins[(size_t) i];
                    low = std::min(low, k);
                    high = std::max(high, k);
                }
            }
        // Only a frame that a point of its bucket reaches (u^2 < 1, at some
        // bin) can change; every other frame gives back its own samples, so
        // the step covers the samples of the frames that change.
        frameChanges.assign((size_t) lastFrame + 1, 0);
        int64_t firstChanged = -1, lastChanged = -1;
        for (int64_t f = 0; f <= lastFrame; ++f) {
            const double tn = frameTime(f);
            for (int index : frameBucket(tn)) {
                const CarvePoint& p = carve[(size_t) index];
                const double u = (tn - p.x) / p.radiusX;
                if (u * u < 1.0 && pointBins[(size_t) index].first <= pointBins[(size_t) index].second) {
                    frameChanges[(size_t) f] = 1;
                    firstChanged = firstChanged < 0 ? f : firstChanged;
                    lastChanged = f;
                    break;
                }
            }
        }
        if (firstChanged < 0)
            return session.workingSampleId;
        step.regionStart = std::max<int64_t>(kHop * firstChanged - kFft / 2, 0);
        step.regionEnd = std::min<int64_t>(kHop * lastChanged + kFft / 2, frames);
    } catch (const std::bad_alloc&) {
        return -5;
    }
    const int64_t regionStart = step.regionStart, regionEnd = step.regionEnd, length = regionEnd - regionStart;
    const auto before = captureSpectralAudioRegion(session, regionStart, regionEnd, step.channelCount);
    if (before.empty() || !session.reserveStep(step, before.size()))
        return -5;
    // The device plays the before-copy while the carve writes the copy.
    SpectralPlaybackPause pause(*this, session, regionStart, regionEnd, &before);

    try {
        const int channels = step.channelCount;
        // Taken here, once: getWritePointer marks the buffer not clear, which
        // the threads must not all write at once.
        std::vector<float*> outputs((size_t) std::max(channels, 0));
        for (int c = 0; c < channels; ++c)
            outputs[(size_t) c] = buffer->getWritePointer(c);
        // The region of each channel is cut into pieces of output samples,
        // one thread each. A piece sums every frame that reaches into it in
        // frame order, so every sample is what one pass over the channel
        // gives; a frame that does not change adds its windowed samples
        // without a transform, and a sample no changed frame reaches keeps
        // its value.
        const int64_t cores = std::max<int64_t>(std::thread::hardware_concurrency(), 1);
        const int64_t pieces = std::clamp<int64_t>(std::min(cores / std::max(channels, 1), length / kMinPieceFrames), 1, 4);
        auto carvePiece = [&](int part) {
            const int c = (int) (part / pieces);
            const int64_t from = regionStart + length * (part % pieces) / pieces;
            const int64_t to = regionStart + length * (part % pieces + 1) / pieces;
            const float* held = before.data() + (size_t) c * (size_t) length;
            const float* live = buffer->getReadPointer(c);
            // The region is being written: its samples come from the copy.
            auto input = [&](int64_t t) {
                if (t < 0 || t >= frames)
                    return 0.0f;
                return t >= regionStart && t < regionEnd ? held[t - regionStart] : live[t];
            };
            // Sums of the samples a frame still reaches, in a ring of one
            // frame's length: a sample is written once the frames pass it.
            std::vector<double> numerator((size_t) kFft, 0.0), denominator((size_t) kFft, 0.0);
            std::vector<char> reached((size_t) kFft, 0);
            float* out = outputs[(size_t) c];
            int64_t written = from;
            auto writeUpTo = [&](int64_t end) {
                for (; written < end; ++written) {
                    const size_t i = (size_t) written & (size_t) (kFft - 1);
                    if (reached[i] && denominator[i] > 1e-8)
                        out[written] = (float) (numerator[i] / denominator[i]);
                    numerator[i] = denominator[i] = 0.0;
                    reached[i] = 0;
                }
            };
            std::vector<std::complex<float>> x((size_t) kFft);
            std::vector<int> active;
            for (int64_t f = std::max<int64_t>((from - kFft / 2) / kHop - 1, 0); f <= lastFrame; ++f) {
                const int64_t first = kHop * f - kFft / 2;
                if (first >= to)
                    break;
                if (first + kFft <= from)
                    continue;
                const int64_t t0 = std::max<int64_t>(first, from), t1 = std::min<int64_t>(first + kFft, to);
                // No later frame reaches a sample before this one's first.
                writeUpTo(t0);
                if (!frameChanges[(size_t) f]) {
                    for (int64_t t = t0; t < t1; ++t) {
                        const size_t n = (size_t) (t - first);
                        const size_t i = (size_t) t & (size_t) (kFft - 1);
                        numerator[i] += (double) window[n] * (input(t) * window[n]);
                        denominator[i] += (double) window[n] * window[n];
                    }
                    continue;
                }
                for (int n = 0; n < kFft; ++n)
                    x[(size_t) n] = {input(first + n) * window[(size_t) n], 0.0f};
                tessarineSpectralFft(x, false);
                const double tn = frameTime(f);
                // Only the points whose ellipse reaches this frame (u^2 < 1),
                // in bucket order, and only the bins one of them reaches: a
                // point outside a cell leaves its gain as it is.
                active.clear();
                int low = kFft / 2 + 1, high = -1;
                for (int index : frameBucket(tn)) {
                    const CarvePoint& p = carve[(size_t) index];
                    const double u = (tn - p.x) / p.radiusX;
                    if (u * u < 1.0) {
                        active.push_back(index);
                        low = std::min(low, pointBins[(size_t) index].first);
                        high = std::max(high, pointBins[(size_t) index].second);
                    }
                }
                for (int k = low; k <= high; ++k) {
                    const double yk = binPosition[(size_t) k];
                    if (yk < 0.0)
                        continue;
                    double g = 1.0;
                    for (int index : active) {
                        const CarvePoint& p = carve[(size_t) index];
                        const double u = (tn - p.x) / p.radiusX, v = (yk - p.y) / p.radiusY;
                        const double r2 = u * u + v * v;
                        if (r2 < 1.0)
                            g = std::min(g, holeGain(std::sqrt(r2)));
                        if (g <= 0.0)
                            break;
                    }
                    if (g < 0.999999)
                        x[(size_t) k] *= (float) g;
                }
                for (int k = 1; k < kFft / 2; ++k)
                    x[(size_t) (kFft - k)] = std::conj(x[(size_t) k]);
                tessarineSpectralFft(x, true);
                for (int64_t t = t0; t < t1; ++t) {
                    const size_t n = (size_t) (t - first);
                    const size_t i = (size_t) t & (size_t) (kFft - 1);
                    numerator[i] += (double) window[n] * x[n].real();
                    denominator[i] += (double) window[n] * window[n];
                    reached[i] = 1;
                }
            }
            writeUpTo(to);
        };
        cqthreads::forEach((int) (channels * pieces), carvePiece);
    } catch (...) {
        revertSpectralRegionLocked(session, step, before);
        return -5;
    }
    pause.resume();

    if (!analyseStftSpectralSessionFromBuffer(session, *buffer, step.regionStart, step.regionEnd)
        || !finaliseSpectralAudioDelta(session, step, before)) {
        revertSpectralRegionLocked(session, step, before);
        return -5;
    }
    session.commitStep(std::move(step));
    std::printf("[TESSARINE VOLUTE STFT 1.9.0] session %d applied (%d points, FFT %d, hop %d, %.1f -> %.1f Hz)\n",
                sessionId, count, kFft, kHop, fTop, fBottom);
    std::fflush(stdout);
    return session.workingSampleId;
}
