// The session's soft eraser: elliptic attenuation of the stored STFT frames,
// weighted overlap-add resynthesis of the whole copy, fixed output peak.
#include "spectral/SpectralPlaybackPause.h"
#include "threads/CqThreads.h"
#include "spectral/SpectralSessionMath.h"
#include "spectral/SpectralSessions.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <new>
#include <vector>

using tessarine::SpectralSessions;

namespace {

using tessarine::spectral::clampUnit;
using tessarine::spectral::toIndex;

constexpr int64_t kBins = CqtSpectralSession::kStftBins;

struct StftPoint {
    double x, y, radiusX, radiusY, strength;
};

// The cells of the stored frames that a point reaches: frames [f0, f1) and
// bins [b0, b1) around the centre cell (cF, cB) with radii rF and rB.
struct Footprint {
    int64_t cF, cB, rF, rB, f0, f1, b0, b1;
    bool empty() const { return f0 >= f1 || b0 >= b1; }
    size_t cells() const { return empty() ? 0 : (size_t) ((f1 - f0) * (b1 - b0)); }
};

Footprint footprintOf(const StftPoint& point, int64_t frames)
{
    const double y = point.y;
    const double p = y <= 0.5 ? std::pow(1.0 - y, 4.0) : std::pow(std::max(2.0 - 2.0 * y, 0.0), 1.2) * 0.0625;
    Footprint fp{};
    fp.cB = toIndex(p * kBins);
    fp.cF = toIndex(point.x * (double) frames);
    fp.rF = std::max<int64_t>(toIndex((double) std::max<int64_t>(toIndex(point.radiusX * (double) frames), 1) * 1.1), 1);
    const double binSpan = (32.0 * std::pow(1.0 - y, 4.5) + 1.6) * point.radiusY * (double) kBins;
    fp.rB = std::max<int64_t>(toIndex((double) std::max<int64_t>(toIndex(binSpan), 1) * 2.4), 1);
    fp.f0 = std::max<int64_t>(fp.cF - fp.rF, 0);
    fp.f1 = std::min<int64_t>(fp.cF + fp.rF, frames);
    fp.b0 = std::max<int64_t>(fp.cB - fp.rB, 0);
    fp.b1 = std::min<int64_t>(fp.cB + fp.rB, kBins);
    return fp;
}

// Attenuates the stored frames under every point, in order; true when any
// cell's gain differs from 1, with [frameFrom, frameTo) the frames that any
// point reached. `weights` holds the largest footprint, so nothing is
// allocated while the frames change.
bool attenuateFrames(CqtSpectralSession& session, const std::vector<StftPoint>& records, std::vector<float>& weights,
                     int64_t& frameFrom, int64_t& frameTo)
{
    const int64_t F = session.stftFrameCount;
    bool changed = false;
    for (const StftPoint& point : records) {
        const Footprint fp = footprintOf(point, F);
        if (fp.empty())
            continue;
        session.stftFramesAnalysed = false;
        frameFrom = std::min(frameFrom, fp.f0);
        frameTo = std::max(frameTo, fp.f1);
        const int64_t width = fp.b1 - fp.b0;
        // The cell gains are the same for every channel.
        for (int64_t f = fp.f0; f < fp.f1; ++f) {
            for (int64_t b = fp.b0; b < fp.b1; ++b) {
                const double u = (double) (b - fp.cB) / (double) fp.rB, v = (double) (f - fp.cF) / (double) fp.rF;
                const double d = std::sqrt(u * u + v * v);
                const double w = d < 1.0 ? std::pow(1.0 - d, 1.9) : 0.0;
                const double g = (1.0 - 0.5 * point.strength * w) * (1.0 - 0.5 * point.strength * w);
                if (std::fabs(g - 1.0) > 1e-7)
                    changed = true;
                weights[(size_t) ((f - fp.f0) * width + (b - fp.b0))] = (float) g;
            }
        }
        for (auto& frames : session.stftFrames)
            for (int64_t f = fp.f0; f < fp.f1; ++f)
                for (int64_t b = fp.b0; b < fp.b1; ++b)
                    frames[(size_t) (f * kBins + b)] *= weights[(size_t) ((f - fp.f0) * width + (b - fp.b0))];
    }
    return changed;
}

// One channel's resynthesis state: the transform's bins and the overlap-add
// sums of the samples that frames still reach, by sample index modulo the
// frame size (frames come in order, so no more than one frame's span is open).
struct OverlapAddScratch {
    std::vector<std::complex<float>> bins = std::vector<std::complex<float>>(CqtSpectralSession::kStftSize);
    std::vector<double> numerator = std::vector<double>(CqtSpectralSession::kStftSize);
    std::vector<double> denominator = std::vector<double>(CqtSpectralSession::kStftSize);
    // Sample t is written to out[t - origin].
    float* out = nullptr;
    int64_t origin = 0;
};

// Weighted overlap-add of the frames that reach [start, end) into s.out;
// allocates nothing. Each sample is written once the next frame starts after
// it, from the same sums in the same order as a whole-region accumulation.
void overlapAddChannel(const std::complex<float>* frames, int64_t frameCount, const std::vector<float>& w,
                       OverlapAddScratch& s, int64_t start, int64_t end)
{
    constexpr int64_t N = CqtSpectralSession::kStftSize;
    constexpr int64_t hop = CqtSpectralSession::kStftHop;
    static_assert((N & (N - 1)) == 0, "the sums are indexed by a mask");
    std::fill(s.numerator.begin(), s.numerator.end(), 0.0);
    std::fill(s.denominator.begin(), s.denominator.end(), 0.0);
    int64_t written = start;
    auto writeUpTo = [&](int64_t limit) {
        for (; written < limit; ++written) {
            const size_t i = (size_t) (written & (N - 1));
            if (s.denominator[i] > 1e-8)
                s.out[written - s.origin] = (float) (s.numerator[i] / s.denominator[i]);
            s.numerator[i] = 0.0;
            s.denominator[i] = 0.0;
        }
    };
    for (int64_t f = std::max<int64_t>((start - N / 2) / hop - 1, 0); f < frameCount; ++f) {
        const int64_t first = hop * f - N / 2;
        if (first >= end)
            break;
        if (first + N <= start)
            continue;
        writeUpTo(first);
        const std::complex<float>* bins = frames + (size_t) (f * kBins);
        for (int64_t k = 0; k < kBins; ++k)
            s.bins[(size_t) k] = bins[k];
        for (int64_t k = 1; k < N / 2; ++k)
            s.bins[(size_t) (N - k)] = std::conj(bins[k]);
        tessarineSpectralFft(s.bins, true);
        const int64_t t0 = std::max(first, start), t1 = std::min(first + N, end);
        for (int64_t t = t0; t < t1; ++t) {
            const size_t n = (size_t) (t - first), i = (size_t) (t & (N - 1));
            s.numerator[i] += (double) s.bins[n].real() * w[n];
            s.denominator[i] += (double) w[n] * w[n];
        }
    }
    writeUpTo(end);
}

// The largest magnitude of count samples (0 for none).
float magnitudeOf(const float* x, int64_t count)
{
    if (count < 1)
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax(x, (int) count);
    return std::max({range.getStart(), -range.getStart(), range.getEnd(), -range.getEnd()});
}

// The stored frames of a long copy are gigabytes: runs of them are parts of
// the pool, each counted as done; a close stops the runs not yet begun.
constexpr size_t kBinsPerPart = (size_t) 1 << 20;

int storedFrameRuns(const CqtSpectralSession& session)
{
    const size_t perChannel = session.stftFrames.empty() ? 0 : session.stftFrames[0].size();
    return (int) ((perChannel + kBinsPerPart - 1) / kBinsPerPart);
}

void rescaleStoredFrames(CqtSpectralSession& session, float scale, SpectralBuildProgress& progress)
{
    const int runs = storedFrameRuns(session);
    auto rescaleRun = [&](int part) {
        if (progress.abandon.load())
            return;
        auto& frames = session.stftFrames[(size_t) (part / runs)];
        const size_t from = (size_t) (part % runs) * kBinsPerPart;
        const size_t to = std::min(frames.size(), from + kBinsPerPart);
        for (size_t i = from; i < to; ++i)
            frames[i] *= scale;
        ++progress.done;
    };
    const int parts = (int) session.stftFrames.size() * runs;
    try {
        cqthreads::forEach(parts, rescaleRun);
    } catch (const std::bad_alloc&) {
        // No job could be made, so no run began: they run here.
        for (int part = 0; part < parts; ++part)
            rescaleRun(part);
    }
}

void reportKnifeStroke(int sessionId, int count)
{
    std::printf("[TESSARINE WEB STFT DOUBLE KNIFE 1.0.2] session %d stroke applied (%d edits)\n", sessionId, count);
    std::fflush(stdout);
}

} // namespace

int SpectralSessions::applyWebSpectralSessionStroke(SessionStep& guarded, int sessionId, const float* points,
                                                    const int* modes, int count)
{
    CqtSpectralSession& session = *guarded.session;
    if (points == nullptr || modes == nullptr || count < 1)
        return -4;
    if (session.stftFrameCount < 1 || session.stftFrames.empty()) {
        const auto* buffer = spectralWorkingBufferLocked(session);
        if (buffer == nullptr || !analyseStftSpectralSessionFromBuffer(session, *buffer))
            return -4;
    }
    auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr)
        return -5;
    const int64_t n = std::min<int64_t>(session.frameCount, buffer->getNumSamples());

    // All the stroke keeps is allocated before the frames or the audio
    // change, so a refused allocation leaves nothing to undo.
    std::vector<StftPoint> records;
    std::vector<float> weights;
    int64_t frameFrom = session.stftFrameCount, frameTo = 0;
    try {
        records.resize((size_t) count);
        size_t largest = 0;
        for (int i = 0; i < count; ++i) {
            const float* p = points + (size_t) i * 5;
            records[(size_t) i] = {clampUnit(p[0]), clampUnit(p[1]), p[2], p[3], p[4]};
            const Footprint fp = footprintOf(records[(size_t) i], session.stftFrameCount);
            largest = std::max(largest, fp.cells());
            if (!fp.empty()) {
                frameFrom = std::min(frameFrom, fp.f0);
                frameTo = std::max(frameTo, fp.f1);
            }
        }
        weights.resize(largest);
    } catch (const std::bad_alloc&) {
        return -5;
    }
    if (frameFrom >= frameTo)
        return session.workingSampleId;

    // Only the samples that read an attenuated frame can change: elsewhere
    // the overlap-add of the frames gives back the copy as it is. The step
    // keeps those and the gain of the peak scaling, which undo takes back
    // from the rest of the copy.
    constexpr int64_t hop = CqtSpectralSession::kStftHop, half = CqtSpectralSession::kStftSize / 2;
    SpectralStrokeHistory step;
    step.regionStart = std::clamp<int64_t>(hop * frameFrom - half, 0, n);
    step.regionEnd = std::clamp<int64_t>(hop * (frameTo - 1) + half, step.regionStart, n);
    const auto before = captureSpectralAudioRegion(session, step.regionStart, step.regionEnd, step.channelCount);
    if (before.empty())
        return -5;
    std::vector<float> resynthesis;
    try {
        resynthesis = before;
    } catch (const std::bad_alloc&) {
        return -5;
    }
    if (!session.reserveStep(step, before.size()))
        return -5;

    int64_t attenuatedFrom = session.stftFrameCount, attenuatedTo = 0;
    if (!attenuateFrames(session, records, weights, attenuatedFrom, attenuatedTo))
        return session.workingSampleId;

    // Resynthesised aside first: the peak, and so whether the rest of the
    // copy changes too, is known before the device hears anything.
    const int64_t start = step.regionStart, end = step.regionEnd, length = end - start;
    const int channels = step.channelCount;
    if (!resynthesiseStftRegion(session, start, end, channels, resynthesis)) {
        analyseStftSpectralSessionFromBuffer(session, *buffer);
        return -5;
    }
    float peak = 0.0f;
    for (int c = 0; c < buffer->getNumChannels(); ++c) {
        const float* x = buffer->getReadPointer(c);
        if (c < channels)
            peak = std::max({peak, magnitudeOf(x, start), magnitudeOf(x + end, n - end),
                             magnitudeOf(resynthesis.data() + (size_t) (c * length), length)});
        else
            peak = std::max(peak, magnitudeOf(x, n));
    }
    const float scale = peak > 0.0f ? 0.97f / peak : 1.0f;
    const bool rescaled = scale != 1.0f;
    if (rescaled && scale > 1e-6f && scale < 1e6f) {
        // The region as it ends; the rest takes the same gain as the step is written.
        for (auto& v : resynthesis)
            v *= scale;
        step.rescale = scale;
        return rescaleOffTheLock(guarded, sessionId, count, std::move(step), before, resynthesis);
    }
    // A gain far from 1 cannot be divided out again within an ulp: such a
    // step keeps the whole copy's change instead.
    std::vector<float> wholeBefore;
    if (rescaled) {
        SpectralStrokeHistory whole;
        whole.regionStart = 0;
        whole.regionEnd = n;
        wholeBefore = captureSpectralAudioRegion(session, 0, n, whole.channelCount);
        std::vector<float> after;
        try {
            after = wholeBefore;
        } catch (const std::bad_alloc&) {
        }
        if (wholeBefore.empty() || after.size() != wholeBefore.size() || !session.reserveStep(whole, wholeBefore.size())) {
            analyseStftSpectralSessionFromBuffer(session, *buffer);
            return -5;
        }
        for (int c = 0; c < channels; ++c)
            std::copy_n(resynthesis.data() + (size_t) (c * length), length, after.begin() + (ptrdiff_t) (c * n + start));
        for (auto& v : after)
            v *= scale;
        step = std::move(whole);
        resynthesis = std::move(after);
    }
    const std::vector<float>& kept = wholeBefore.empty() ? before : wholeBefore;
    if (!writeSpectralStepAudioLocked(session, step, resynthesis, true)) {
        analyseStftSpectralSessionFromBuffer(session, *buffer);
        return -5;
    }
    if (rescaled)
        rescaleStoredFrames(session, scale, *session.stepProgress);
    if (!finaliseSpectralAudioDelta(session, step, kept)) {
        revertSpectralRegionLocked(session, step, kept);
        return -5;
    }
    session.commitStep(std::move(step));
    reportKnifeStroke(sessionId, count);
    return session.workingSampleId;
}

int SpectralSessions::rescaleOffTheLock(SessionStep& guarded, int sessionId, int count, SpectralStrokeHistory&& step,
                                        const std::vector<float>& before, const std::vector<float>& region)
{
    CqtSpectralSession& session = *guarded.session;
    auto* buffer = spectralWorkingBufferLocked(session);
    const int64_t frames = buffer->getNumSamples();
    const int all = buffer->getNumChannels();
    // Its parts: the copy aside made, then the runs of frames.
    std::shared_ptr<SpectralBuildProgress> progress;
    try {
        progress = std::make_shared<SpectralBuildProgress>();
    } catch (const std::bad_alloc&) {
        analyseStftSpectralSessionFromBuffer(session, *buffer);
        return -5;
    }
    progress->planned = 1 + (int64_t) session.stftFrames.size() * storedFrameRuns(session);
    progress->ended = false;
    session.stepProgress = progress;
    struct Ended {
        SpectralBuildProgress& progress;
        ~Ended() { progress.ended = true; }
    } ended{*progress};
    // Only this session's steps write its copy, and they wait for this one;
    // a close or a clear of the store ends the session under the mutex.
    auto stillOpen = [&] { return table.find(sessionId) == &session && spectralWorkingBufferLocked(session) == buffer; };
    std::vector<float> changed;
    auto closed = [&] {
        std::vector<float>().swap(changed);
        guarded.main.unlock();
        guarded.guard.unlock();
        guarded.session.reset();
        tessarine::giveFreedMemoryBack();
        return -3;
    };
    std::vector<const float*> from;
    guarded.main.unlock();
    bool made = true;
    try {
        // Gigabytes faulted in on a long copy: never under the mutex.
        changed.resize((size_t) all * (size_t) frames);
        for (int c = 0; c < all; ++c)
            from.push_back(changed.data() + (size_t) c * (size_t) frames);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    ++progress->done;
    guarded.main.lock();
    if (!stillOpen())
        return closed();
    if (!made) {
        analyseStftSpectralSessionFromBuffer(session, *buffer);
        return -5;
    }
    // One plain copy under the mutex; the scaling of it and of the frames without.
    for (int c = 0; c < all; ++c)
        std::copy_n(buffer->getReadPointer(c), frames, changed.data() + (size_t) c * (size_t) frames);
    guarded.main.unlock();
    composeRescaledCopy(step, region, true, from.data(), all, frames, changed);
    rescaleStoredFrames(session, step.rescale, *progress);
    guarded.main.lock();
    if (!stillOpen())
        return closed();
    if (!writeWholeSpectralCopyLocked(session, changed)) {
        analyseStftSpectralSessionFromBuffer(session, *buffer);
        return -5;
    }
    if (!finaliseSpectralAudioDelta(session, step, before)) {
        revertSpectralRegionLocked(session, step, before);
        return -5;
    }
    session.commitStep(std::move(step));
    reportKnifeStroke(sessionId, count);
    const int working = session.workingSampleId;
    // The whole copy aside is given back without the mutex.
    guarded.main.unlock();
    std::vector<float>().swap(changed);
    return working;
}

bool SpectralSessions::overlapAddStftRegion(CqtSpectralSession& session, int64_t start, int64_t end,
                                            const std::vector<float*>& outs, int64_t origin)
{
    const int channels = (int) outs.size();
    if (channels < 1 || channels > (int) session.stftFrames.size())
        return false;
    // Allocated before any channel is written, so no channel is left
    // rewritten while another fails.
    std::vector<OverlapAddScratch> scratch;
    try {
        scratch.resize((size_t) channels);
        // The inverse transform's table is built now, not by the first helper.
        tessarineSpectralFft(scratch[0].bins, true);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int c = 0; c < channels; ++c) {
        scratch[(size_t) c].out = outs[(size_t) c];
        scratch[(size_t) c].origin = origin;
    }
    try {
        // One channel per helper thread, so the device's threads are never kept waiting.
        cqthreads::forEach(channels, [&](int c) {
            overlapAddChannel(session.stftFrames[(size_t) c].data(), session.stftFrameCount, session.stftWindow,
                              scratch[(size_t) c], start, end);
        });
    } catch (...) {
        // Some channels may be written: the caller puts them back.
        return false;
    }
    return true;
}

bool SpectralSessions::resynthesiseStftRegion(CqtSpectralSession& session, int64_t start, int64_t end, int channels,
                                              std::vector<float>& into)
{
    const int64_t length = end - start;
    if (session.stftFrameCount < 1 || session.stftWindow.size() != (size_t) CqtSpectralSession::kStftSize
        || length < 1 || into.size() != (size_t) channels * (size_t) length)
        return false;
    std::vector<float*> outs;
    try {
        for (int c = 0; c < channels; ++c)
            outs.push_back(into.data() + (size_t) c * (size_t) length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return overlapAddStftRegion(session, start, end, outs, start);
}

int SpectralSessions::renderStftSpectralSessionRegion(CqtSpectralSession& session, int64_t start, int64_t end)
{
    constexpr int N = CqtSpectralSession::kStftSize;
    auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr || session.stftFrameCount < 1 || session.stftWindow.size() != (size_t) N
        || session.stftFrames.empty())
        return -1;
    const int64_t frameCount = std::min<int64_t>(session.frameCount, buffer->getNumSamples());
    start = std::clamp<int64_t>(start, 0, frameCount);
    end = std::clamp<int64_t>(end, start, frameCount);
    if (start >= end)
        return 0;

    const int channels = std::min(buffer->getNumChannels(), (int) session.stftFrames.size());
    std::vector<float*> outs;
    try {
        outs.resize((size_t) channels);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    const SpectralPlaybackPause pause(*this, session, start, end);
    // Taken here, once: getWritePointer marks the buffer not clear, which the
    // threads must not all write at once.
    for (int c = 0; c < channels; ++c)
        outs[(size_t) c] = buffer->getWritePointer(c);
    return overlapAddStftRegion(session, start, end, outs, 0) ? 0 : -1;
}
