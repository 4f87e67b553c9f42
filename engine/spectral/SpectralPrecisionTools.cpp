// The session's constant-Q tools: the laser and the region gains change
// coefficients and resynthesise only the span their supports reach.
#include "cq/CqtSettings.h"
#include "threads/CqThreads.h"
#include "spectral/SpectralPlaybackPause.h"
#include "spectral/SpectralSessionMath.h"
#include "spectral/SpectralSessions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using tessarine::SpectralSessions;

namespace {

using tessarine::spectral::clampRange;
using tessarine::spectral::clampUnit;
using tessarine::spectral::roundIndex;
using tessarine::spectral::SampleSpan;
using tessarine::spectral::spanAround;
using tessarine::spectral::spanBetween;
using tessarine::spectral::toIndex;

struct LaserPoint {
    float x, width, strength;
    int64_t time;
};

struct RegionEdit {
    float xLow, xHigh;
    int32_t bandLow, bandHigh;
};

double normalisedTime(int64_t t, int64_t frames)
{
    return frames < 2 ? 0.0 : (double) t / (double) (frames - 1);
}

void growRegion(SpectralStrokeHistory& step, const CqAnalyser& analyser, int band, int64_t t, int64_t frames)
{
    const int64_t s = (int64_t) std::ceil(analyser.bandSupport(band));
    step.regionStart = std::min(step.regionStart, std::max<int64_t>(t - s, 0));
    step.regionEnd = std::max(step.regionEnd, std::min<int64_t>(t + s + 1, frames));
}

// The coefficient times [from, to) of one band that a stroke may change.
struct BandSpan {
    int band;
    int64_t from, to;
};

// Analyses the working copy over what the spans can change and read.
int analyseStrokeSpans(SpectralSessions& sessions, CqtSpectralSession& session, const std::vector<BandSpan>& spans)
{
    if (spans.empty())
        return 0;
    int64_t from = session.frameCount, to = 0;
    std::vector<int> bands;
    for (const BandSpan& span : spans) {
        from = std::min(from, span.from);
        to = std::max(to, span.to);
        bands.push_back(span.band);
    }
    return sessions.analyseCqtSpectralStrokeSpanLocked(session, from, to, bands);
}

// The analyser and coefficient sets of a stroke go when it ends, however it ends.
struct ConstantQRelease {
    CqtSpectralSession& session;
    ~ConstantQRelease() { session.releaseConstantQ(); }
};

} // namespace

bool SpectralSessions::analyseCqtSpectralSessionFromBuffer(CqtSpectralSession& session,
                                                           const juce::AudioBuffer<float>& buffer,
                                                           int64_t timeFrom, int64_t timeTo)
{
    const int channels = std::min(buffer.getNumChannels(), (int) session.channelCount);
    if (session.analyser == nullptr || channels < 1 || buffer.getNumSamples() != session.frameCount)
        return false;
    try {
        // One channel per helper thread: the kit is safe to call from several at once.
        const CqAnalyser& analyser = *session.analyser;
        const int64_t frames = session.frameCount;
        std::vector<std::unique_ptr<CqCoefficients>> sets((size_t) channels);
        cqthreads::forEach(channels, [&](int c) {
            sets[(size_t) c] = std::make_unique<CqCoefficients>(
                analyser.analyseSpan(buffer.getReadPointer(c), frames, timeFrom, timeTo));
        });
        session.channelCoefficients = std::move(sets);
        return true;
    } catch (...) {
        return false;
    }
}

int SpectralSessions::prepareCqtSpectralStrokeLocked(CqtSpectralSession& session)
{
    const auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr || buffer->getNumSamples() != session.frameCount || buffer->getNumChannels() < 1
        || !(session.sampleRate > 0.0))
        return -4;
    try {
        session.analyser = std::make_unique<CqAnalyser>(
            tessarine::tessarineMakeCqtAnalyser(session.sampleRate, tessarine::kCqtMorphOverlap));
        session.firstBand = 0;
        session.bandCount = session.analyser->bandpassBands();
        const int nb = std::max<int>(session.bandCount, 1);
        session.bandScaleExponents.assign((size_t) nb, 0);
        session.bandCentreHz.assign((size_t) nb, 0.0f);
        for (int b = 0; b < std::min<int>(nb, session.bandCount); ++b) {
            session.bandScaleExponents[(size_t) b] = session.analyser->bandExponent(b);
            session.bandCentreHz[(size_t) b] = (float) (session.analyser->bandFrequency(b) * session.sampleRate);
        }
    } catch (...) {
        session.releaseConstantQ();
        return -4;
    }
    return 0;
}

int SpectralSessions::analyseCqtSpectralStrokeSpanLocked(CqtSpectralSession& session, int64_t changeFrom,
                                                         int64_t changeTo, const std::vector<int>& bands)
{
    const auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr || session.analyser == nullptr)
        return -4;
    const CqAnalyser& analyser = *session.analyser;
    // A changed coefficient moves the audio within its support, and the
    // resynthesis there reads the coefficients of every band around it.
    double touched = 0.0;
    for (int b : bands)
        touched = std::max(touched, analyser.bandSupport(b));
    const int64_t support = (int64_t) std::ceil(touched);
    int64_t from = 0, to = 0;
    analyser.synthesisReads(std::max<int64_t>(changeFrom - support, 0),
                            std::min<int64_t>(changeTo + support + 1, session.frameCount), from, to);
    if (!analyseCqtSpectralSessionFromBuffer(session, *buffer, from, to)) {
        session.releaseConstantQ();
        return -4;
    }
    return 0;
}

int SpectralSessions::commitCqtSpectralRegionLocked(CqtSpectralSession& session, SpectralStrokeHistory&& step)
{
    const auto before = captureSpectralAudioRegion(session, step.regionStart, step.regionEnd, step.channelCount);
    if (before.empty() || !session.reserveStep(step, before.size()))
        return -5;
    auto fail = [&] {
        revertSpectralRegionLocked(session, step, before);
        return -5;
    };
    {
        // The device hears the new region as soon as it is written; the
        // analysis and the delta only read the copy.
        const SpectralPlaybackPause pause(*this, session, step.regionStart, step.regionEnd, &before);
        if (renderCqtSpectralSessionRegion(session, step.regionStart, step.regionEnd) != 0)
            return fail();
    }
    auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr || !analyseStftSpectralSessionFromBuffer(session, *buffer, step.regionStart, step.regionEnd))
        return fail();
    if (!finaliseSpectralAudioDelta(session, step, before))
        return fail();
    session.commitStep(std::move(step));
    return 0;
}

int SpectralSessions::applyPrecisionCqtLaserStrokeLocked(CqtSpectralSession& session, int sessionId,
                                                         const float* points, int count)
{
    if (points == nullptr || count < 1)
        return -4;
    if (const int code = prepareCqtSpectralStrokeLocked(session); code != 0)
        return code;
    const ConstantQRelease release{session};
    const CqAnalyser& analyser = *session.analyser;
    const int nb = std::max<int>(session.bandCount, 1);
    const int64_t frames = session.frameCount;

    SpectralStrokeHistory step;
    std::vector<std::vector<LaserPoint>> bandPoints((size_t) nb);
    int firstCentreBand = 0;
    for (int i = 0; i < count; ++i) {
        const float* p = points + (size_t) i * 5;
        const double x = clampUnit(p[0]), y = clampUnit(p[1]);
        const double width = clampRange(p[2], 0.0005, 1.0), s = clampUnit(p[4]);
        const int b = (int) std::clamp<int64_t>(roundIndex(y * (nb - 1)), 0, nb - 1);
        if (i == 0)
            firstCentreBand = b;
        // The lower part of the image (low frequencies) gets the wider spread.
        const int spread = y >= 0.82 ? 2 : y >= 0.66 ? 1 : 0;
        for (int d = -spread; d <= spread; ++d) {
            const int bd = std::clamp(b + d, 0, nb - 1);
            const int64_t grid = (int64_t) 1 << session.bandScaleExponents[(size_t) bd];
            const int64_t t = roundIndex(x * (double) (frames - 1) / (double) grid) * grid;
            bandPoints[(size_t) bd].push_back({(float) x, (float) width, (float) (0.95 * s), t});
            const double mark = d == 0 ? 1.0 : std::abs(d) == 1 ? 0.88 : 0.65;
            step.laserMarks.push_back({bd, (float) x, (float) width, (float) (s * mark)});
        }
    }

    step.regionStart = frames;
    step.regionEnd = 0;
    try {
        // The times each band's points can select, and the span they make.
        std::vector<BandSpan> spans;
        for (int b = 0; b < std::min<int>(nb, session.bandCount); ++b) {
            const auto& list = bandPoints[(size_t) b];
            if (list.empty())
                continue;
            BandSpan span{session.firstBand + b, frames, 0};
            for (const LaserPoint& lp : list) {
                const SampleSpan selected = spanAround(lp.x, lp.width, frames);
                span.from = std::min({span.from, selected.from, std::max<int64_t>(lp.time, 0)});
                span.to = std::max({span.to, selected.to, std::min<int64_t>(lp.time + 1, frames)});
            }
            spans.push_back(span);
        }
        if (const int code = analyseStrokeSpans(*this, session, spans); code != 0)
            return code;
        for (const BandSpan& span : spans) {
            const auto& list = bandPoints[(size_t) (span.band - session.firstBand)];
            for (auto& set : session.channelCoefficients) {
                analyser.visit(*set, span.band, span.band + 1, span.from, span.to, [&](int, int64_t t, std::complex<float>& c) {
                    const double xn = normalisedTime(t, frames);
                    float g = 0.0f;
                    for (const LaserPoint& lp : list)
                        if (t == lp.time || std::fabs(xn - lp.x) <= lp.width)
                            g = std::max(g, lp.strength);
                    if (!(g > 0.0f))
                        return;
                    const std::complex<float> changed = (1.0f - g) * c;
                    if (std::abs(changed - c) > 1e-12f)
                        growRegion(step, analyser, span.band, t, frames);
                    c = changed;
                });
            }
        }
    } catch (...) {
        return -5;
    }

    if (step.regionStart >= step.regionEnd)
        return session.workingSampleId;
    const int code = commitCqtSpectralRegionLocked(session, std::move(step));
    if (code == 0) {
        std::printf("[TESSARINE CQT LASER 1.4.3] session %d stroke applied (%d points, snapped band %d %.2f Hz)\n",
                    sessionId, count, firstCentreBand, (double) session.bandCentreHz[(size_t) firstCentreBand]);
        std::fflush(stdout);
    }
    return code == 0 ? session.workingSampleId : code;
}

int SpectralSessions::applyPrecisionCqtRegionGainStrokeLocked(CqtSpectralSession& session, int sessionId,
                                                              const float* points, int count, float gain,
                                                              const char* label)
{
    if (points == nullptr || count < 1)
        return -4;
    if (const int code = prepareCqtSpectralStrokeLocked(session); code != 0)
        return code;
    const ConstantQRelease release{session};
    const CqAnalyser& analyser = *session.analyser;
    const int nb = std::max<int>(session.bandCount, 1);
    const int64_t frames = session.frameCount;

    std::vector<RegionEdit> edits((size_t) count);
    for (int i = 0; i < count; ++i) {
        const float* p = points + (size_t) i * 5;
        const double x = clampUnit(p[0]), y = clampUnit(p[1]);
        const double rx = clampRange(p[2], 0.0005, 1.0), ry = clampRange(p[3], 0.0005, 1.0);
        RegionEdit& e = edits[(size_t) i];
        e.bandLow = (int32_t) std::clamp<int64_t>(toIndex(std::floor(clampUnit(y - ry) * (nb - 1))), 0, nb - 1);
        e.bandHigh = (int32_t) std::clamp<int64_t>(toIndex(std::ceil(clampUnit(y + ry) * (nb - 1))), e.bandLow, nb - 1);
        e.xLow = (float) clampUnit(x - rx);
        e.xHigh = (float) clampUnit(x + rx);
    }

    SpectralStrokeHistory step;
    step.regionStart = frames;
    step.regionEnd = 0;
    bool changed = false;
    try {
        std::vector<BandSpan> spans;
        for (int b = 0; b < std::min<int>(nb, session.bandCount); ++b) {
            BandSpan span{session.firstBand + b, frames, 0};
            for (const RegionEdit& e : edits) {
                if (b < e.bandLow || b > e.bandHigh)
                    continue;
                const SampleSpan selected = spanBetween(e.xLow, e.xHigh, frames);
                span.from = std::min(span.from, selected.from);
                span.to = std::max(span.to, selected.to);
            }
            if (span.from < span.to)
                spans.push_back(span);
        }
        if (const int code = analyseStrokeSpans(*this, session, spans); code != 0)
            return code;
        std::vector<const RegionEdit*> covering;
        for (const BandSpan& span : spans) {
            const int b = span.band - session.firstBand;
            covering.clear();
            for (const RegionEdit& e : edits)
                if (b >= e.bandLow && b <= e.bandHigh)
                    covering.push_back(&e);
            for (auto& set : session.channelCoefficients) {
                analyser.visit(*set, span.band, span.band + 1, span.from, span.to, [&](int, int64_t t, std::complex<float>& c) {
                    const double xn = normalisedTime(t, frames);
                    // Once per coefficient, however many boxes hold it.
                    const bool inside = std::any_of(covering.begin(), covering.end(), [xn](const RegionEdit* e) {
                        return xn >= e->xLow && xn <= e->xHigh;
                    });
                    if (!inside)
                        return;
                    const std::complex<float> scaled = gain * c;
                    if (std::abs(scaled - c) > 1e-12f) {
                        changed = true;
                        growRegion(step, analyser, span.band, t, frames);
                    }
                    c = scaled;
                });
            }
        }
    } catch (...) {
        return -5;
    }

    if (!changed || step.regionStart >= step.regionEnd)
        return session.workingSampleId;
    const int code = commitCqtSpectralRegionLocked(session, std::move(step));
    if (code == 0) {
        std::printf("[TESSARINE CQT REGION GAIN 1.6.1] session %d %s applied (%d box(es), coefficient gain %.3f)\n",
                    sessionId, label != nullptr ? label : "REGION", count, (double) gain);
        std::fflush(stdout);
    }
    return code == 0 ? session.workingSampleId : code;
}

int SpectralSessions::renderCqtSpectralSessionRegion(CqtSpectralSession& session, int64_t start, int64_t end)
{
    auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr || session.analyser == nullptr)
        return -1;
    const int64_t frames = std::min<int64_t>(session.frameCount, buffer->getNumSamples());
    start = std::clamp<int64_t>(start, 0, frames);
    end = std::clamp<int64_t>(end, start, frames);
    if (start >= end)
        return 0;
    const int channels = std::min(buffer->getNumChannels(), (int) session.channelCoefficients.size());
    std::vector<std::vector<float>> synthesised((size_t) channels);
    try {
        cqthreads::forEach(channels, [&](int c) {
            synthesised[(size_t) c].assign((size_t) (end - start), 0.0f);
            session.analyser->synthesise(*session.channelCoefficients[(size_t) c], start, end, synthesised[(size_t) c].data());
        });
    } catch (...) {
        return -1;
    }
    // Synthesised before the pause, so the device waits only for the copy.
    const SpectralPlaybackPause pause(*this, session, start, end);
    for (int c = 0; c < channels; ++c) {
        float* out = buffer->getWritePointer(c) + start;
        for (size_t i = 0; i < synthesised[(size_t) c].size(); ++i)
            out[i] = std::clamp(synthesised[(size_t) c][i], -0.999f, 0.999f);
    }
    return 0;
}
