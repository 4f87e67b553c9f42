// The session's soft eraser: elliptic attenuation of the stored STFT frames,
// weighted overlap-add resynthesis of the whole copy, fixed output peak.
#include "SpectralPlaybackPause.h"
#include "cq/CqThreads.h"
#include "SpectralSessionMath.h"
#include "TessarineAudioEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using tessarine::spectral::clampUnit;
using tessarine::spectral::toIndex;

struct StftPoint {
    double x, y, radiusX, radiusY, strength;
};

} // namespace

int TessarineAudioEngine::applyWebSpectralSessionStrokeLocked(CqtSpectralSession& session, int sessionId,
                                                              const float* points, const int* modes, int count)
{
    constexpr int64_t B = CqtSpectralSession::kStftBins;
    if (points == nullptr || modes == nullptr || count < 1)
        return -4;
    if (session.stftFrameCount < 1 || session.stftFrames.empty()) {
        const auto* buffer = spectralWorkingBufferLocked(session);
        if (buffer == nullptr || !analyseStftSpectralSessionFromBuffer(session, *buffer))
            return -4;
    }
    std::vector<StftPoint> records((size_t) count);
    for (int i = 0; i < count; ++i) {
        const float* p = points + (size_t) i * 5;
        records[(size_t) i] = {clampUnit(p[0]), clampUnit(p[1]), p[2], p[3], p[4]};
    }
    auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr)
        return -5;

    SpectralStrokeHistory step;
    step.regionStart = 0;
    step.regionEnd = session.frameCount;
    const auto before = captureSpectralAudioRegion(session, step.regionStart, step.regionEnd, step.channelCount);
    if (before.empty())
        return -5;

    const int64_t F = session.stftFrameCount;
    bool changed = false;
    std::vector<float> weights;
    for (const StftPoint& point : records) {
        const double y = point.y;
        const double p = y <= 0.5 ? std::pow(1.0 - y, 4.0) : std::pow(std::max(2.0 - 2.0 * y, 0.0), 1.2) * 0.0625;
        const int64_t cB = toIndex(p * B);
        const int64_t cF = toIndex(point.x * (double) F);
        const int64_t rF = std::max<int64_t>(toIndex((double) std::max<int64_t>(toIndex(point.radiusX * (double) F), 1) * 1.1), 1);
        const double binSpan = (32.0 * std::pow(1.0 - y, 4.5) + 1.6) * point.radiusY * (double) B;
        const int64_t rB = std::max<int64_t>(toIndex((double) std::max<int64_t>(toIndex(binSpan), 1) * 2.4), 1);
        const int64_t f0 = std::max<int64_t>(cF - rF, 0), f1 = std::min<int64_t>(cF + rF, F);
        const int64_t b0 = std::max<int64_t>(cB - rB, 0), b1 = std::min<int64_t>(cB + rB, B);
        if (f0 >= f1 || b0 >= b1)
            continue;
        session.stftFramesAnalysed = false;
        // The cell gains are the same for every channel.
        weights.assign((size_t) ((f1 - f0) * (b1 - b0)), 1.0f);
        for (int64_t f = f0; f < f1; ++f) {
            for (int64_t b = b0; b < b1; ++b) {
                const double u = (double) (b - cB) / (double) rB, v = (double) (f - cF) / (double) rF;
                const double d = std::sqrt(u * u + v * v);
                const double w = d < 1.0 ? std::pow(1.0 - d, 1.9) : 0.0;
                const double g = (1.0 - 0.5 * point.strength * w) * (1.0 - 0.5 * point.strength * w);
                if (std::fabs(g - 1.0) > 1e-7)
                    changed = true;
                weights[(size_t) ((f - f0) * (b1 - b0) + (b - b0))] = (float) g;
            }
        }
        for (auto& frames : session.stftFrames)
            for (int64_t f = f0; f < f1; ++f)
                for (int64_t b = b0; b < b1; ++b)
                    frames[(size_t) (f * B + b)] *= weights[(size_t) ((f - f0) * (b1 - b0) + (b - b0))];
    }
    if (!changed)
        return session.workingSampleId;

    // Held here, so the peak scaling below happens before the device hears the change.
    SpectralPlaybackPause pause(*this, session, 0, session.frameCount, &before);
    if (renderStftSpectralSessionRegion(session, 0, session.frameCount) != 0) {
        revertSpectralRegionLocked(session, step, before);
        return -5;
    }
    const float peak = buffer->getMagnitude(0, buffer->getNumSamples());
    if (peak > 0.0f) {
        const float scale = 0.97f / peak;
        buffer->applyGain(scale);
        for (auto& frames : session.stftFrames)
            for (auto& bin : frames)
                bin *= scale;
    }
    pause.resume();
    if (!finaliseSpectralAudioDelta(session, step, before)) {
        revertSpectralRegionLocked(session, step, before);
        return -5;
    }
    session.commitStep(std::move(step));
    std::printf("[TESSARINE WEB STFT DOUBLE KNIFE 1.0.2] session %d stroke applied (%d edits)\n", sessionId, count);
    std::fflush(stdout);
    return session.workingSampleId;
}

int TessarineAudioEngine::renderStftSpectralSessionRegion(CqtSpectralSession& session, int64_t start, int64_t end)
{
    constexpr int N = CqtSpectralSession::kStftSize;
    constexpr int B = CqtSpectralSession::kStftBins;
    constexpr int64_t hop = CqtSpectralSession::kStftHop;
    auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr || session.stftFrameCount < 1 || session.stftWindow.size() != (size_t) N
        || session.stftFrames.empty())
        return -1;
    const int64_t frameCount = std::min<int64_t>(session.frameCount, buffer->getNumSamples());
    start = std::clamp<int64_t>(start, 0, frameCount);
    end = std::clamp<int64_t>(end, start, frameCount);
    if (start >= end)
        return 0;

    const SpectralPlaybackPause pause(*this, session, start, end);
    const auto& w = session.stftWindow;
    const int channels = std::min(buffer->getNumChannels(), (int) session.stftFrames.size());
    const int64_t length = end - start;
    // Taken here, once: getWritePointer marks the buffer not clear, which the
    // threads must not all write at once.
    std::vector<float*> outputs((size_t) channels);
    for (int c = 0; c < channels; ++c)
        outputs[(size_t) c] = buffer->getWritePointer(c);
    // One channel per helper thread, so the device's threads are never kept waiting.
    cqthreads::forEach(channels, [&](int c) {
        const auto& frames = session.stftFrames[(size_t) c];
        std::vector<double> numerator((size_t) length, 0.0), denominator((size_t) length, 0.0);
        std::vector<std::complex<float>> x((size_t) N);
        for (int64_t f = std::max<int64_t>((start - N / 2) / hop - 1, 0); f < session.stftFrameCount; ++f) {
            const int64_t first = hop * f - N / 2;
            if (first >= end)
                break;
            if (first + N <= start)
                continue;
            const std::complex<float>* bins = frames.data() + (size_t) (f * B);
            for (int k = 0; k < B; ++k)
                x[(size_t) k] = bins[k];
            for (int k = 1; k < N / 2; ++k)
                x[(size_t) (N - k)] = std::conj(bins[k]);
            tessarineSpectralFft(x, true);
            const int64_t t0 = std::max(first, start), t1 = std::min(first + N, end);
            for (int64_t t = t0; t < t1; ++t) {
                const size_t n = (size_t) (t - first);
                numerator[(size_t) (t - start)] += (double) x[n].real() * w[n];
                denominator[(size_t) (t - start)] += (double) w[n] * w[n];
            }
        }
        float* out = outputs[(size_t) c];
        for (int64_t t = 0; t < length; ++t)
            if (denominator[(size_t) t] > 1e-8)
                out[start + t] = (float) (numerator[(size_t) t] / denominator[(size_t) t]);
    });
    return 0;
}
