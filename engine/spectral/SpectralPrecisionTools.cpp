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
#include <deque>
#include <functional>
#include <memory>

using tessarine::SpectralSessions;

namespace {

using tessarine::spectral::clampRange;
using tessarine::spectral::clampUnit;
using tessarine::spectral::roundIndex;
using tessarine::spectral::SampleSpan;
using tessarine::spectral::spanAround;
using tessarine::spectral::spanBetween;
using tessarine::spectral::toIndex;

// One point as one band sees it: x and width are in normalised time, strength is the share of the
// coefficient to remove, and time is the point's sample rounded to that band's grid.
struct LaserPoint {
    float x, width, strength;
    int64_t time;
};

// A box with both ends included on both axes: x in normalised time from 0 to 1, bands counted from
// the session's first band, not the analyser's.
struct RegionEdit {
    float xLow, xHigh;
    int32_t bandLow, bandHigh;
};

// The last sample maps to exactly 1: with 48001 frames, t = 12000 gives 0.25. Fewer than two
// frames give 0, which avoids a division by zero.
double normalisedTime(int64_t t, int64_t frames)
{
    return frames < 2 ? 0.0 : (double) t / (double) (frames - 1);
}

// Widens the step's half-open region by the band's support on both sides of t, cut to the
// recording. With a support of 99.2, s is 100 and t = 1000 asks for [900, 1101); the extra 1 is
// there because the end is exclusive.
void growRegion(SpectralStrokeHistory& step, const CqAnalyser& analyser, int band, int64_t t, int64_t frames)
{
    const int64_t s = (int64_t) std::ceil(analyser.bandSupport(band));
    step.regionStart = std::min(step.regionStart, std::max<int64_t>(t - s, 0));
    step.regionEnd = std::max(step.regionEnd, std::min<int64_t>(t + s + 1, frames));
}

// The coefficient times [from, to) of one band that a stroke may change.
struct BandSpan {
    // The analyser's band index, so session.firstBand is already added; the callers subtract it
    // again to reach their own per-band lists.
    int band;
    int64_t from, to;
};

// A stroke slice by slice: the slices of every channel that own what the
// spans can change and what the resynthesis there reads are analysed in time
// order, changed by `change`, which grows the step's region, and dropped
// once no part of the region's resynthesis still to come reads them. A part
// is made as soon as the region it belongs to is known that far and every
// coefficient it reads has been changed, with the samples one resynthesis
// of the whole set gives. The parts wait until the end to be written: later
// slices read the copy they overwrite.
struct StreamedStroke {
    // Both references are borrowed. The analyser must outlive the stroke, and the buffer must stay
    // unwritten until run returns, because each slice is analysed from it.
    const CqAnalyser& analyser;
    const juce::AudioBuffer<float>& buffer;
    int64_t frames;
    int channels;
    // Sample t of channel c, region start r0: parts[c][(t - r0) / partFrames][(t - r0) % partFrames].
    std::vector<std::vector<std::vector<float>>> parts;

    // The step must come in with an empty region (start at frames, end at 0), since `change` only
    // ever widens it. On return, parts covers the final region without gaps, or is empty inside if
    // nothing changed. Exceptions go to the caller.
    void run(const std::vector<BandSpan>& spans, SpectralStrokeHistory& step,
             const std::function<void(CqCoefficients&)>& change)
    {
        if (spans.empty())
            return;
        // The bounds start inverted, so the first span sets both of them and later ones can only
        // widen the range.
        int64_t changeFrom = frames, changeTo = 0;
        double touched = 0.0;
        for (const BandSpan& span : spans) {
            changeFrom = std::min(changeFrom, span.from);
            changeTo = std::max(changeTo, span.to);
            touched = std::max(touched, analyser.bandSupport(span.band));
        }
        // A changed coefficient moves the audio within its support, and the
        // resynthesis there reads the coefficients of every band around it.
        const int64_t support = (int64_t) std::ceil(touched);
        int64_t readFrom = 0, readTo = 0;
        analyser.synthesisReads(std::max<int64_t>(changeFrom - support, 0),
                                std::min<int64_t>(changeTo + support + 1, frames), readFrom, readTo);
        // The upper bound keeps the range at least one sample long, even if the reads come back
        // empty.
        const std::vector<int64_t> indices = analyser.slicesOwning(frames, readFrom, std::max(readTo, readFrom + 1));
        const int64_t sliceLength = analyser.sliceFrames();
        // No coefficient of a later slice reaches further back than this.
        const int64_t reachBack = (int64_t) std::ceil(analyser.largestSupport());
        // One empty list per channel. makeParts adds to all of them together, so parts[0].size()
        // serves as the number of finished parts for every channel.
        parts.assign((size_t) channels, {});
        std::vector<std::deque<std::unique_ptr<CqCoefficients>>> ring((size_t) channels);
        std::deque<int64_t> ringIndices;
        for (size_t n = 0; n < indices.size(); ++n) {
            const int64_t index = indices[n];
            // Each thread appends only to its own channel's queue, so no lock is needed. The
            // pointer handed to analyseSlice is moved on to the first sample the slice reads, not
            // to the start of the recording.
            cqthreads::forEach(channels, [&](int c) {
                int64_t from = 0, to = 0;
                analyser.sliceReads(frames, index, from, to);
                auto slice = std::make_unique<CqCoefficients>(
                    analyser.analyseSlice(buffer.getReadPointer(c) + from, frames, index));
                ring[(size_t) c].push_back(std::move(slice));
            });
            ringIndices.push_back(index);
            // This runs on the calling thread after all channels are analysed, because `change`
            // writes the shared step. A change in one channel thus widens the region for all of
            // them.
            for (auto& channel : ring)
                change(*channel.back());
            const bool done = n + 1 == indices.size();
            // The slices analysed so far hold every coefficient before this time.
            const int64_t analysedTo = done ? INT64_MAX : (index + 1) * sliceLength;
            // Parts are counted from regionStart, so none may be made while the start can still
            // move back. With slices of 1000 samples, after index 4 analysedTo is 5000; if
            // reachBack is 1200, later coefficients reach back to 3800 at most, so a start at or
            // before 3800 is final.
            const bool startKnown = done || step.regionStart <= std::max<int64_t>(analysedTo - reachBack, 0);
            if (step.regionStart < step.regionEnd && startKnown)
                makeParts(step, analysedTo, done, ring);
            // Nothing still to come starts before this.
            int64_t nextStart = std::min(step.regionStart, std::max<int64_t>(analysedTo - reachBack, 0));
            // With the start known, the next sample to resynthesise is the one after the finished
            // parts, which lets older slices go sooner.
            if (startKnown && step.regionStart < step.regionEnd)
                nextStart = step.regionStart + (int64_t) parts[0].size() * analyser.synthesisPartFrames();
            int64_t readsFrom = 0, unused = 0;
            // The region's end is not known yet, so a very distant one is passed; a quarter of the
            // maximum leaves headroom for sums on it. Only the earliest read matters here.
            analyser.synthesisPartReads(nextStart, INT64_MAX / 4, nextStart, readsFrom, unused);
            // A slice goes once all the times it owns lie before the earliest read: with slices of
            // 1000, index 2 ends at 3000 and goes when readsFrom reaches 3000. The newest slice is
            // kept. The indices and every channel's queue are popped together so that they stay
            // aligned.
            while (ringIndices.size() > 1 && (ringIndices.front() + 1) * sliceLength <= readsFrom) {
                ringIndices.pop_front();
                for (auto& channel : ring)
                    channel.pop_front();
            }
        }
    }

private:
    // Makes as many parts as are ready and stops at the first that is not; the next slice's call
    // picks up there, as the position comes from the number of parts already held.
    void makeParts(const SpectralStrokeHistory& step, int64_t analysedTo, bool done,
                   const std::vector<std::deque<std::unique_ptr<CqCoefficients>>>& ring)
    {
        const int64_t partFrames = analyser.synthesisPartFrames();
        const int64_t start = step.regionStart;
        for (;;) {
            const int64_t partFrom = start + (int64_t) parts[0].size() * partFrames;
            if (partFrom >= step.regionEnd)
                return;
            // Before the end the region may still grow: a part is made once it
            // is whole and the region longer than one part (so it is widened).
            if (!done && partFrom + partFrames >= step.regionEnd)
                return;
            int64_t readsFrom = 0, readsTo = 0;
            analyser.synthesisPartReads(start, step.regionEnd, partFrom, readsFrom, readsTo);
            // A coefficient still to be analysed would be missing from the sum, so the part waits.
            // After the last slice analysedTo is INT64_MAX and this no longer holds anything back.
            if (readsTo > analysedTo)
                return;
            const int64_t partTo = std::min(step.regionEnd, partFrom + partFrames);
            // The new slots are added before the threads start, so each thread fills only the last
            // entry of its own channel.
            for (auto& channel : parts)
                channel.emplace_back();
            cqthreads::forEach(channels, [&](int c) {
                // These pointers are borrowed from the ring, which is not popped until makeParts
                // has returned.
                std::vector<const CqCoefficients*> slices;
                for (const auto& slice : ring[(size_t) c])
                    slices.push_back(slice.get());
                auto& out = parts[(size_t) c].back();
                // The last part is shorter when the region is not a whole number of parts, so the
                // length is taken from partTo and not from partFrames.
                out.assign((size_t) (partTo - partFrom), 0.0f);
                analyser.synthesisePart(slices, start, step.regionEnd, partFrom, out.data());
            });
        }
    }
};

// The analyser and coefficient sets of a stroke go when it ends, however it ends.
struct ConstantQRelease {
    // Declared before the StreamedStroke in both tools, so it is destroyed after it and the
    // stroke's analyser reference stays valid to the end.
    CqtSpectralSession& session;
    ~ConstantQRelease() { session.releaseConstantQ(); }
};

} // namespace

// Builds the analyser and the per-band tables for one stroke. On 0 the session holds them and the
// caller must release them; on an exception they are released here and -4 is returned.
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
        // The tables get at least one entry, so index 0 is valid even when the analyser has no
        // bands; the loop below fills only real bands.
        const int nb = std::max<int>(session.bandCount, 1);
        session.bandScaleExponents.assign((size_t) nb, 0);
        session.bandCentreHz.assign((size_t) nb, 0.0f);
        for (int b = 0; b < std::min<int>(nb, session.bandCount); ++b) {
            session.bandScaleExponents[(size_t) b] = session.analyser->bandExponent(b);
            // bandFrequency is a fraction of the sample rate: 0.01 at 48000 Hz is stored as 480
            // Hz.
            session.bandCentreHz[(size_t) b] = (float) (session.analyser->bandFrequency(b) * session.sampleRate);
        }
    } catch (...) {
        session.releaseConstantQ();
        return -4;
    }
    return 0;
}

// Writes finished parts into the working copy and records the step. The parts must have been made
// for exactly this step's region, since they are written end to end from regionStart. Returns 0,
// or -5 with the old audio put back.
int SpectralSessions::commitCqtSpectralRegionLocked(CqtSpectralSession& session, SpectralStrokeHistory&& step,
                                                     const std::vector<std::vector<std::vector<float>>>& parts)
{
    const auto before = captureSpectralAudioRegion(session, step.regionStart, step.regionEnd, step.channelCount);
    // Nothing is written yet, so leaving here needs no revert.
    if (before.empty() || !session.reserveStep(step, before.size()))
        return -5;
    auto fail = [&] {
        revertSpectralRegionLocked(session, step, before);
        return -5;
    };
    auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr)
        return fail();
    {
        // The device hears the new region as soon as it is written; the
        // analysis and the delta only read the copy.
        const SpectralPlaybackPause pause(*this, session, step.regionStart, step.regionEnd, &before);
        const int channels = std::min(buffer->getNumChannels(), (int) parts.size());
        for (int c = 0; c < channels; ++c) {
            float* out = buffer->getWritePointer(c) + step.regionStart;
            for (const auto& part : parts[(size_t) c])
                for (const float v : part)
                    *out++ = std::clamp(v, -0.999f, 0.999f);
        }
    }
    // The display analysis reads the copy just written, so it has to follow the write; the pause
    // has already ended with the block above.
    if (buffer == nullptr || !analyseStftSpectralSessionFromBuffer(session, *buffer, step.regionStart, step.regionEnd))
        return fail();
    if (!finaliseSpectralAudioDelta(session, step, before))
        return fail();
    // The step enters the history only after the analysis and the delta have succeeded, so a
    // failed stroke leaves no entry to undo.
    session.commitStep(std::move(step));
    return 0;
}

// Weakens coefficients around each point. A point is five floats, of which x, y, width and
// strength are read from places 0, 1, 2 and 4. Returns the working sample id, also when nothing
// changed, or a negative code.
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
    const auto& buffer = *spectralWorkingBufferLocked(session);
    StreamedStroke stream{analyser, buffer, frames, std::min(buffer.getNumChannels(), (int) session.channelCount), {}};

    SpectralStrokeHistory step;
    std::vector<std::vector<LaserPoint>> bandPoints((size_t) nb);
    int firstCentreBand = 0;
    for (int i = 0; i < count; ++i) {
        const float* p = points + (size_t) i * 5;
        const double x = clampUnit(p[0]), y = clampUnit(p[1]);
        const double width = clampRange(p[2], 0.0005, 1.0), s = clampUnit(p[4]);
        // Height maps linearly onto the bands: with 101 bands, y = 0.5 selects band 50.
        const int b = (int) std::clamp<int64_t>(roundIndex(y * (nb - 1)), 0, nb - 1);
        if (i == 0)
            firstCentreBand = b;
        // The lower part of the image (low frequencies) gets the wider spread.
        const int spread = y >= 0.82 ? 2 : y >= 0.66 ? 1 : 0;
        for (int d = -spread; d <= spread; ++d) {
            // Near the edge several offsets land on the same band; a coefficient takes the
            // strongest point, so the repeats do not deepen the cut.
            const int bd = std::clamp(b + d, 0, nb - 1);
            const int64_t grid = (int64_t) 1 << session.bandScaleExponents[(size_t) bd];
            // The time is rounded to the band's grid of 2^exponent samples, so even a very narrow
            // point can hit a coefficient. With 48001 frames, x = 0.5 is sample 24000; on a grid
            // of 256 that is 93.75 steps, giving 94 * 256 = 24064.
            const int64_t t = roundIndex(x * (double) (frames - 1) / (double) grid) * grid;
            bandPoints[(size_t) bd].push_back({(float) x, (float) width, (float) (0.95 * s), t});
            // The fade with distance goes only into the marks; the strength stored above is the
            // same for all bands of the spread, at most 0.95.
            const double mark = d == 0 ? 1.0 : std::abs(d) == 1 ? 0.88 : 0.65;
            step.laserMarks.push_back({bd, (float) x, (float) width, (float) (s * mark)});
        }
    }

    // An inverted region means that nothing has changed yet; growRegion's min and max rely on it.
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
                // The rounded time can lie outside the selected span or past the recording's end,
                // so it is added to the span and cut to the valid range.
                span.from = std::min({span.from, selected.from, std::max<int64_t>(lp.time, 0)});
                span.to = std::max({span.to, selected.to, std::min<int64_t>(lp.time + 1, frames)});
            }
            spans.push_back(span);
        }
        stream.run(spans, step, [&](CqCoefficients& set) {
            for (const BandSpan& span : spans) {
                const auto& list = bandPoints[(size_t) (span.band - session.firstBand)];
                analyser.visit(set, span.band, span.band + 1, span.from, span.to, [&](int, int64_t t, std::complex<float>& c) {
                    const double xn = normalisedTime(t, frames);
                    float g = 0.0f;
                    // Overlapping points do not add up: strengths 0.4 and 0.7 give g = 0.7, which
                    // leaves 0.3 of the coefficient.
                    for (const LaserPoint& lp : list)
                        if (t == lp.time || std::fabs(xn - lp.x) <= lp.width)
                            g = std::max(g, lp.strength);
                    if (!(g > 0.0f))
                        return;
                    const std::complex<float> changed = (1.0f - g) * c;
                    // A coefficient that hardly moves, such as one in silence, does not widen the
                    // region, so less audio is resynthesised.
                    if (std::abs(changed - c) > 1e-12f)
                        growRegion(step, analyser, span.band, t, frames);
                    c = changed;
                });
            }
        });
    } catch (...) {
        // The working copy has not been written at this point, so there is nothing to put back.
        return -5;
    }

    if (step.regionStart >= step.regionEnd)
        return session.workingSampleId;
    // The step is moved from here on, so it must not be read after this call.
    const int code = commitCqtSpectralRegionLocked(session, std::move(step), stream.parts);
    if (code == 0) {
        std::printf("[TESSARINE CQT LASER 1.4.3] session %d stroke applied (%d points, snapped band %d %.2f Hz)\n",
                    sessionId, count, firstCentreBand, (double) session.bandCentreHz[(size_t) firstCentreBand]);
        std::fflush(stdout);
    }
    return code == 0 ? session.workingSampleId : code;
}

// Multiplies the coefficients inside the boxes by one gain: 0 removes them and 1 leaves the
// session without a new step. Here places 2 and 3 of a point are the box's half-width and
// half-height.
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
    const auto& buffer = *spectralWorkingBufferLocked(session);
    StreamedStroke stream{analyser, buffer, frames, std::min(buffer.getNumChannels(), (int) session.channelCount), {}};

    std::vector<RegionEdit> edits((size_t) count);
    for (int i = 0; i < count; ++i) {
        const float* p = points + (size_t) i * 5;
        const double x = clampUnit(p[0]), y = clampUnit(p[1]);
        const double rx = clampRange(p[2], 0.0005, 1.0), ry = clampRange(p[3], 0.0005, 1.0);
        RegionEdit& e = edits[(size_t) i];
        // Rounding goes outwards, so bands that are only partly covered count. With 101 bands, y =
        // 0.5 and ry = 0.024 reach from 47.6 to 52.4, which gives bands 47 to 53.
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
                // The span runs from the earliest to the latest box on this band. Gaps between
                // boxes are visited too, and the test inside the visit leaves them unchanged.
                span.from = std::min(span.from, selected.from);
                span.to = std::max(span.to, selected.to);
            }
            // A band that no box covers still has its inverted span and is left out.
            if (span.from < span.to)
                spans.push_back(span);
        }
        std::vector<const RegionEdit*> covering;
        stream.run(spans, step, [&](CqCoefficients& set) {
            for (const BandSpan& span : spans) {
                const int b = span.band - session.firstBand;
                covering.clear();
                for (const RegionEdit& e : edits)
                    if (b >= e.bandLow && b <= e.bandHigh)
                        covering.push_back(&e);
                analyser.visit(set, span.band, span.band + 1, span.from, span.to, [&](int, int64_t t, std::complex<float>& c) {
                    const double xn = normalisedTime(t, frames);
                    // Once per coefficient, however many boxes hold it.
                    const bool inside = std::any_of(covering.begin(), covering.end(), [xn](const RegionEdit* e) {
                        return xn >= e->xLow && xn <= e->xHigh;
                    });
                    if (!inside)
                        return;
                    // Under two overlapping boxes a gain of 0.5 still gives 0.5, not 0.25.
                    const std::complex<float> scaled = gain * c;
                    if (std::abs(scaled - c) > 1e-12f) {
                        changed = true;
                        growRegion(step, analyser, span.band, t, frames);
                    }
                    c = scaled;
                });
            }
        });
    } catch (...) {
        return -5;
    }

    // A gain of 1, or boxes over silence, ends here without a write or a history entry.
    if (!changed || step.regionStart >= step.regionEnd)
        return session.workingSampleId;
    const int code = commitCqtSpectralRegionLocked(session, std::move(step), stream.parts);
    if (code == 0) {
        std::printf("[TESSARINE CQT REGION GAIN 1.6.1] session %d %s applied (%d box(es), coefficient gain %.3f)\n",
                    sessionId, label != nullptr ? label : "REGION", count, (double) gain);
        std::fflush(stdout);
    }
    return code == 0 ? session.workingSampleId : code;
}
