// Spectral editing sessions: opening, the stroke entry, undo and redo by
// audio deltas, the playback pause and resume around every change, closing.
#include "cq/CqtSettings.h"
#include "base/LargeAllocations.h"
#include "threads/CqThreads.h"
#include "playback/MemoryPlaybackSource.h"
#include "spectral/SpectralPlaybackPause.h"
#include "spectral/SpectralSessions.h"
#include "rack/RackProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

using tessarine::SpectralSessions;

namespace {

constexpr double kPi = 3.14159265358979323846;
// A stroke of exactly 20000 points is still taken; applyCqtSpectralSessionStroke answers -2 from
// 20001 on, before it looks up the session or takes a lock.
constexpr int kMaxStrokePoints = 20000;
constexpr const char* kWorkingLabel = "__native_web_stft_live_session__";

// The callers pass these as plain ints, so the numbers are part of the interface. The stroke entry
// checks the range with WebStft as the lowest and Carve as the highest value; a mode added outside
// these ends is refused until that check moves too.
enum StrokeMode { WebStft = 0, Laser = 1, Reducer = 2, Overseam = 3, Carve = 4 };

} // namespace

namespace {

// Per stage L = 2, 4, ... n: the L/2 twiddles of its butterflies, each the one
// before times exp(-+2 pi i / L) in double precision, kept as floats.
const std::vector<std::complex<float>>& twiddleTable(size_t n, bool inverse)
{
    // One flag and one table per pair of size and direction: 64 possible exponents times two
    // directions give the 128 slots.
    static std::array<std::once_flag, 128> once;
    // Never destroyed: a transform still running while the process exits reads them.
    static auto& tables = *new std::array<std::vector<std::complex<float>>, 128>;
    // Finds the exponent of n, which the caller has checked to be a power of two. For n = 1024 log
    // ends at 10, so the forward table is slot 20 and the inverse one slot 21.
    size_t log = 0;
    while (((size_t) 1 << log) < n)
        ++log;
    const size_t key = log * 2 + (inverse ? 1 : 0);
    // The first caller for a slot builds its table while others that want the same one wait; later
    // calls read it without a lock. If the build throws, the flag stays unset and the next call
    // tries again.
    std::call_once(once[key], [&] {
        std::vector<std::complex<float>> table;
        // The stages need 1 + 2 + 4 + ... + n/2 = n - 1 entries, so the table grows without
        // reallocating.
        table.reserve(n);
        const double sign = inverse ? 1.0 : -1.0;
        for (size_t length = 2; length <= n; length <<= 1) {
            const double angle = sign * 2.0 * kPi / (double) length;
            const std::complex<double> step(std::cos(angle), std::sin(angle));
            std::complex<double> twiddle(1.0, 0.0);
            for (size_t j = 0; j < length / 2; ++j) {
                table.push_back({(float) twiddle.real(), (float) twiddle.imag()});
                // The recurrence runs in double and only the stored value is rounded to float;
                // running it in float would let the rounding error pile up along the long stages.
                twiddle = {twiddle.real() * step.real() - twiddle.imag() * step.imag(),
                           twiddle.real() * step.imag() + twiddle.imag() * step.real()};
            }
        }
        tables[key] = std::move(table);
    });
    return tables[key];
}

} // namespace

// In-place radix-2 transform: reorder by reversed bits, then log2(n) butterfly stages. The forward
// direction is unscaled and the inverse divides by n, so one after the other gives the input back
// up to rounding. A size below 2 or not a power of two leaves the data untouched and reports
// nothing, so callers must pass a proper size.
void tessarineSpectralFft(std::vector<std::complex<float>>& data, bool inverse)
{
    const size_t n = data.size();
    if (n < 2 || (n & (n - 1)) != 0)
        return;
    // Here j is i with its bits reversed, counted up by carrying from the top bit down. For n = 8,
    // i = 1, 2, 3 give j = 4, 2, 6. The test i < j swaps each pair once; without it the second
    // visit would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    // Block by block over contiguous butterflies with the stage's stored
    // twiddles; each butterfly is the same arithmetic in any order.
    const auto& table = twiddleTable(n, inverse);
    // The standard lets an array of std::complex<float> be read as floats in the order real,
    // imaginary. Hence the factor 2 in the pointer steps below.
    float* values = reinterpret_cast<float*>(data.data());
    const float* twiddles = reinterpret_cast<const float*>(table.data());
    // The table holds the stages one after another, so offset grows by the length / 2 entries of
    // the stage just done: 0, 1, 3, 7 for lengths 2, 4, 8, 16. This must match the order in which
    // twiddleTable pushes them.
    for (size_t length = 2, offset = 0; length <= n; offset += length / 2, length <<= 1) {
        const size_t half = length / 2;
        const float* w = twiddles + 2 * offset;
        for (size_t start = 0; start < n; start += length) {
            float* a = values + 2 * start;
            float* b = values + 2 * (start + half);
            // Written out: the library's complex product checks for NaN on every call.
            for (size_t j = 0; j < half; ++j) {
                const float wr = w[2 * j], wi = w[2 * j + 1];
                const float br = b[2 * j], bi = b[2 * j + 1];
                const float vr = br * wr - bi * wi;
                const float vi = br * wi + bi * wr;
                // The upper value is read before either output is written, because both results
                // need the old one and a is overwritten first.
                const float ur = a[2 * j], ui = a[2 * j + 1];
                a[2 * j] = ur + vr;
                a[2 * j + 1] = ui + vi;
                b[2 * j] = ur - vr;
                b[2 * j + 1] = ui - vi;
            }
        }
    }
    if (inverse) {
        const float scale = 1.0f / (float) n;
        for (auto& v : data)
            v *= scale;
    }
}

namespace {

// Whether a step's region lies in the buffer and `values` fills it.
bool stepFits(const juce::AudioBuffer<float>* buffer, const SpectralStrokeHistory& step, size_t values)
{
    // The region is half open, [regionStart, regionEnd), and its values lie channel after channel,
    // length values each. The callers index their vectors by c * length on the strength of this
    // check.
    const int64_t length = step.regionEnd - step.regionStart;
    const int channels = step.channelCount;
    return buffer != nullptr && length >= 1 && channels >= 1 && step.regionStart >= 0
           && step.regionEnd <= buffer->getNumSamples() && channels <= buffer->getNumChannels()
           && values == (size_t) channels * (size_t) length;
}

} // namespace

// The callback is called by endCqtSpectralSession with the main mutex held, and that mutex is not
// recursive, so the callback must not lock it.
SpectralSessions::SpectralSessions(tessarine::RoomContext& context, tessarine::RackPlayback& rack,
                                   std::function<void(int)> dropWorkingSampleLocked)
    : context(context), rack(rack), dropWorkingSampleLocked(std::move(dropWorkingSampleLocked))
{
}

// Looks through the whole table, as sessions are keyed by their own id and not by that of the
// working sample. The caller holds the main mutex.
bool SpectralSessions::hasWorkingSampleLocked(int sampleId) const
{
    bool found = false;
    table.each([&](int, const CqtSpectralSession& session) { found = found || session.workingSampleId == sampleId; });
    return found;
}

// Looks the buffer up anew on each call and gives null when the sample is no longer in the cache.
// The pointer is borrowed from the cache entry, so it must not be kept past the caller's hold on
// the main mutex.
juce::AudioBuffer<float>* SpectralSessions::spectralWorkingBufferLocked(const CqtSpectralSession& session)
{
    CachedSample* sample = context.samples.findLocked(session.workingSampleId);
    return sample != nullptr ? sample->buffer.get() : nullptr;
}

// Brings the session's stored STFT frames in line with the buffer. With frames of the right shape
// already there, only those that touch [changedFrom, changedTo) are computed again; otherwise all
// are. A buffer of another length than the session is refused with the stored frames left as they
// were, while running out of memory drops them.
bool SpectralSessions::analyseStftSpectralSessionFromBuffer(CqtSpectralSession& session,
                                                            const juce::AudioBuffer<float>& buffer,
                                                            int64_t changedFrom, int64_t changedTo,
                                                            SpectralBuildProgress* progress)
{
    constexpr int N = CqtSpectralSession::kStftSize;
    constexpr int B = CqtSpectralSession::kStftBins;
    constexpr int hop = CqtSpectralSession::kStftHop;
    const int channels = std::min(buffer.getNumChannels(), (int) session.channelCount);
    if (channels < 1 || buffer.getNumSamples() != session.frameCount)
        return false;
    try {
        if (session.stftWindow.size() != (size_t) N) {
            std::vector<float> window((size_t) N);
            // Divides by N and not N - 1, which makes it the periodic Hann window: 0 at n = 0 and
            // 1 at n = N / 2, with no second zero at the end.
            for (int n = 0; n < N; ++n)
                window[(size_t) n] = (float) (0.5 - 0.5 * std::cos(2.0 * kPi * n / N));
            session.stftWindow = std::move(window);
        }
        const int64_t frameCount = session.frameCount;
        // Frames are centred on multiples of the hop, the first on sample 0, hence the + 1. With a
        // hop of 174, 1000 samples give 5 + 1 = 6 frames.
        const int F = (int) (frameCount / hop) + 1;
        // The frames are rewritten in place when their shape stays, which
        // spares re-faulting megabytes of fresh pages on every stroke.
        auto& frames = session.stftFrames;
        // Only frames that read a changed sample can differ from a whole new
        // analysis, as long as the stored frames are one.
        bool shaped = session.stftFramesAnalysed && session.stftFrameCount == F && frames.size() == (size_t) channels;
        // The list sizes are checked as well as the count, since a frame is later written at B * f
        // without a bounds check.
        for (const auto& list : frames)
            shaped = shaped && list.size() == (size_t) F * B;
        // Frame f reads [hop f - N/2, hop f + N/2).
        int fFrom = 0, fTo = F;
        // With N = 1024 and hop 174, a change of [10000, 10100) gives fFrom = 9488 / 174 = 54 and
        // fTo = 10611 / 174 + 1 = 61, so frames 54 to 60 are redone. Rounding down may take in one
        // frame too many at the front, which only costs time. changedTo is cut to frameCount
        // before N / 2 is added, so INT64_MAX does not overflow.
        if (shaped) {
            fFrom = (int) std::min<int64_t>(std::max<int64_t>(changedFrom - N / 2, 0) / hop, F);
            fTo = (int) std::clamp<int64_t>(std::min<int64_t>(changedTo, frameCount) - 1 + N / 2, -1, (int64_t) F * hop) / hop + 1;
            fTo = std::clamp(fTo, fFrom, F);
        }
        // Comes after the shape check, which has to see the old sizes. When the shape differs, the
        // range stays 0 to F and every resized slot is filled below.
        frames.resize((size_t) channels);
        for (auto& list : frames)
            list.resize((size_t) F * B);
        // Runs of frames of every channel are parts of their own; each frame
        // is transformed alone, so the split changes no bit.
        constexpr int kFramesPerPart = 4096;
        // Rounded up: 10000 frames make 3 runs. With two channels that is 6 parts, where part 4 is
        // channel 1, run 1. An empty range makes no runs and so no parts.
        const int runs = (fTo - fFrom + kFramesPerPart - 1) / kFramesPerPart;
        // Added before the parts start, so that done does not run ahead of planned for whoever
        // watches.
        if (progress != nullptr)
            progress->planned += channels * runs;
        // The parts use locals by reference, and the frames are marked as analysed right after, so
        // this relies on forEach returning only once all parts have ended.
        cqthreads::forEach(channels * runs, [&](int part) {
            const int c = part / runs;
            const int runFrom = fFrom + (part % runs) * kFramesPerPart;
            const int runTo = std::min(fTo, runFrom + kFramesPerPart);
            // Each part has its own scratch vector and writes only its own frames of one channel,
            // so the parts need no lock among themselves.
            std::vector<std::complex<float>> x((size_t) N);
            const float* in = buffer.getReadPointer(c);
            for (int f = runFrom; f < runTo; ++f) {
                // Frame 0 starts N / 2 samples before the audio. Positions before the start or
                // past the end count as silence, so edge frames need no special case.
                const int64_t first = (int64_t) hop * f - N / 2;
                for (int n = 0; n < N; ++n) {
                    const int64_t t = first + n;
                    const float v = t >= 0 && t < frameCount ? in[t] : 0.0f;
                    x[(size_t) n] = {v * session.stftWindow[(size_t) n], 0.0f};
                }
                tessarineSpectralFft(x, false);
                // Only the first B bins are kept. The input is real, so the upper half of the
                // spectrum mirrors the lower one.
                std::copy(x.begin(), x.begin() + B, frames[(size_t) c].begin() + (ptrdiff_t) f * B);
            }
            if (progress != nullptr)
                ++progress->done;
        });
        session.stftFrameCount = F;
        session.stftFramesAnalysed = true;
        return true;
    } catch (const std::bad_alloc&) {
        // Some frames may already be new and others old, so none are kept. The empty state is what
        // makes the stroke entry analyse the whole buffer again before a WebStft stroke.
        session.stftFrames.clear();
        session.stftFrameCount = 0;
        session.stftFramesAnalysed = false;
        return false;
    }
}

// Copies a region channel after channel, the layout that stepFits and the delta code expect. The
// range is cut to the audio, so the copy can be shorter than asked for. An empty result stands for
// a missing buffer, an empty range or no memory alike; outChannels stays unset only when the
// buffer is missing.
std::vector<float> SpectralSessions::captureSpectralAudioRegion(CqtSpectralSession& session, int64_t start,
                                                                int64_t end, int32_t& outChannels)
{
    const auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr)
        return {};
    const int channels = std::min(buffer->getNumChannels(), (int) session.channelCount);
    outChannels = channels;
    const int64_t limit = std::min<int64_t>(session.frameCount, buffer->getNumSamples());
    // start is clamped first because it is the lower bound for end; a reversed range thus becomes
    // an empty one.
    start = std::clamp<int64_t>(start, 0, limit);
    end = std::clamp<int64_t>(end, start, limit);
    if (channels < 1 || end <= start)
        return {};
    const int64_t length = end - start;
    try {
        std::vector<float> copy((size_t) (channels * length));
        for (int c = 0; c < channels; ++c) {
            const float* in = buffer->getReadPointer(c) + start;
            std::copy(in, in + length, copy.begin() + (ptrdiff_t) (c * length));
        }
        return copy;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Stores after minus before for the step's region, to be called once the stroke's audio is in the
// working copy and before anything else changes it. Undo subtracts this delta and redo adds it. A
// sample that went from 0.2 to 0.5 stores 0.3, and undo makes 0.5 - 0.3 = 0.2, up to float
// rounding. Returns false if the region does not fit or memory runs out.
bool SpectralSessions::finaliseSpectralAudioDelta(CqtSpectralSession& session, SpectralStrokeHistory& step,
                                                  const std::vector<float>& before)
{
    const auto* buffer = spectralWorkingBufferLocked(session);
    const int64_t length = step.regionEnd - step.regionStart;
    const int channels = step.channelCount;
    if (!stepFits(buffer, step, before.size()))
        return false;
    // A delta that the tool allocated ahead is filled in place.
    try {
        step.audioDelta.resize(before.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int c = 0; c < channels; ++c) {
        const float* after = buffer->getReadPointer(c) + step.regionStart;
        const size_t offset = (size_t) (c * length);
        for (int64_t i = 0; i < length; ++i)
            step.audioDelta[offset + (size_t) i] = after[i] - before[offset + (size_t) i];
    }
    return true;
}

// Takes back a stroke whose audio is already written, using the captured samples themselves and
// not a delta. The write goes in the undo direction, so a rescale is divided out of the rest of
// the copy too. The frames are analysed again only if the audio was really put back.
void SpectralSessions::revertSpectralRegionLocked(CqtSpectralSession& session, const SpectralStrokeHistory& step,
                                                  const std::vector<float>& before)
{
    auto* buffer = spectralWorkingBufferLocked(session);
    // A rescaling step changed every sample.
    const bool rescaled = step.rescale != 1.0f;
    if (buffer != nullptr && writeSpectralStepAudioLocked(session, step, before, false))
        analyseStftSpectralSessionFromBuffer(session, *buffer, rescaled ? 0 : step.regionStart,
                                             rescaled ? INT64_MAX : step.regionEnd);
}

// The step itself is empty; what counts is that it ran. The pause calls this after setting a held
// region and before the buffer is written, the resume after clearing one and before its memory is
// freed.
void SpectralSessions::waitForRunningAudioBlock()
{
    // A block begun before the boundary has ended once a step ran there.
    context.graph.atBlockBoundary([] {});
}

// Keeps the device away from [start, end) while the working copy is written. If possible the
// source goes on playing and reads that range from a held copy; otherwise playback stops and the
// memo keeps what a restart needs. A caller's held audio is used in place, not copied, so it must
// stay alive and unchanged until the resume.
void SpectralSessions::pauseSpectralPlaybackLocked(CqtSpectralSession& session, SpectralPlaybackMemo& memo,
                                                   int64_t start, int64_t end, const std::vector<float>* held)
{
    // Every change of the working copy comes through here.
    tessarineNoteSpectralWorkingChange(session, start, end);
    // With another sample playing, or none, the memo stays empty and the matching resume does
    // nothing.
    if (context.graph.playingSampleId() != session.workingSampleId || !context.graph.transportView().isPlaying())
        return;
    const auto* working = spectralWorkingBufferLocked(session);
    auto* memory = dynamic_cast<tessarine::MemoryPlaybackSource*>(context.graph.memorySource());
    // The id alone does not prove that the source reads this buffer. If it reads another one, or
    // is no memory source, a hold would not help and playback is stopped instead.
    if (working != nullptr && memory != nullptr && memory->readsFrom(working)) {
        start = std::clamp<int64_t>(start, 0, working->getNumSamples());
        end = std::clamp<int64_t>(end, start, working->getNumSamples());
        // Inside an outer hold that covers the whole range, nothing is left to do and the outer
        // pause does the release. Without an outer hold an empty range needs none either. A range
        // that sticks out of the outer hold falls through to the stop.
        const auto* outer = memory->heldRegion();
        if (outer != nullptr ? outer->start <= start && end <= outer->end : end <= start)
            return;
        const int channels = std::min(working->getNumChannels(), (int) session.channelCount);
        const size_t length = (size_t) (end - start);
        // Not inside another hold: one source has one held region.
        if (outer == nullptr && channels >= 1 && working->getNumChannels() == channels) {
            try {
                // Audio of exactly the right size is held as it is, so the device already plays
                // the new sound while it is being written. In any other case the present audio is
                // copied and plays on until the release.
                if (held == nullptr || held->size() != (size_t) channels * length) {
                    memo.heldCopy.resize((size_t) channels * length);
                    for (int c = 0; c < channels; ++c)
                        std::copy_n(working->getReadPointer(c) + start, length, memo.heldCopy.begin() + (ptrdiff_t) (c * length));
                    held = &memo.heldCopy;
                }
                // The source gets only a raw pointer to this region, so the memo must outlive the
                // hold.
                memo.region = std::make_unique<tessarine::MemoryPlaybackSource::HeldRegion>(
                    tessarine::MemoryPlaybackSource::HeldRegion{start, end, channels, held->data()});
                // The order matters: set the hold, then wait out the block that may have begun
                // without it. Only then may the caller write to the buffer.
                memory->hold(memo.region.get());
                memo.holder = memory;
                waitForRunningAudioBlock();
                return;
            } catch (const std::bad_alloc&) {
                memo.heldCopy = {};
                // Stopped below instead.
            }
        }
    }
    // Taken down before the stop, so that the restart gets the state of the running playback. A
    // looping source has no tail to remember.
    memo.wasPlaying = true;
    memo.positionSeconds = context.graph.transportView().getCurrentPosition();
    memo.gain = context.graph.transportView().getGain();
    memo.loop = context.graph.playsLooping();
    memo.processing = context.graph.playsProcessed();
    memo.tailFrames = memory != nullptr && !context.graph.playsLooping() ? memory->tailFrames() : 0;
    context.graph.stopPlaybackLocked();
}

// Undoes whichever way the pause took: releases the hold, or starts playback again. After a pause
// that did nothing, holder is null and wasPlaying false, so this does nothing as well.
void SpectralSessions::resumeSpectralPlaybackLocked(CqtSpectralSession& session, SpectralPlaybackMemo& memo)
{
    if (memo.holder != nullptr) {
        // A source stopped since then no longer reads the held audio.
        if (memo.holder == context.graph.memorySource()) {
            // The hold is cleared and the running block waited out before region and heldCopy are
            // freed below; otherwise that block could still read freed memory.
            memo.holder->hold(nullptr);
            waitForRunningAudioBlock();
        }
        memo.holder = nullptr;
        memo.region.reset();
        memo.heldCopy = {};
        return;
    }
    // Cleared as it is read, so a second resume with the same memo does not start playback twice.
    const bool wasPlaying = std::exchange(memo.wasPlaying, false);
    resumeHybridSpectralPlayback(session, wasPlaying, memo.positionSeconds, memo.gain, memo.loop, memo.processing,
                                 memo.tailFrames);
}

// Builds a new source on the working copy and starts it at the remembered place with the
// remembered gain, loop and tail. Does nothing if playback was not stopped by the pause or the
// working copy is gone.
void SpectralSessions::resumeHybridSpectralPlayback(CqtSpectralSession& session, bool wasPlaying,
                                                    double positionSeconds, float gain, bool loop, bool processing,
                                                    int64_t tailFrames)
{
    if (!wasPlaying)
        return;
    auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr)
        return;
    const int64_t tail = loop ? 0 : std::max<int64_t>(tailFrames, 0);
    auto source = std::make_unique<tessarine::MemoryPlaybackSource>(*buffer, loop, tail);
    const double duration = session.sampleRate > 0.0 ? (double) session.frameCount / session.sampleRate : 0.0;
    const double playedDuration = session.sampleRate > 0.0 ? duration + (double) tail / session.sampleRate : 0.0;
    // A position that is not finite becomes 0. A loop wraps: 9.5 s in a 4 s loop resumes at 1.5 s.
    // Without a loop the position is held between 0 and the end of the tail, so a stop during the
    // tail resumes there.
    double position = std::isfinite(positionSeconds) ? positionSeconds : 0.0;
    if (loop && duration > 0.0)
        position = std::fmod(std::max(position, 0.0), duration);
    else
        position = std::clamp(position, 0.0, std::max(playedDuration, 0.0));
    // The timeline is made ready before the swap between two device blocks;
    // what the swap releases is destroyed after it. It counts device frames
    // at the live pitch.
    const int64_t length = std::max<int64_t>(rack.heardFrames(duration, session.sampleRate), 1);
    // Length plus tail. In a loop the tail is 0, so both lengths are the same.
    const int64_t loopLength = std::max<int64_t>(rack.heardFrames(playedDuration, session.sampleRate), 1);

    // The pause's stop gives up on an audio thread that has not run for a
    // second, and the transport then reads whatever source it holds: the new
    // one is installed, placed and started in one step between two blocks.
    tessarine::DeviceGraph::NextSource next;
    next.source = std::move(source);
    next.rate = session.sampleRate;
    next.positionSeconds = position;
    next.gain = gain;
    next.start = true;
    next.replacesPreviewBuffer = true;
    tessarine::DeviceGraph::Replaced replaced;
    if (!processing)
        rack.stage().setEnabled(false);
    // Repeats while the hand-over answers staleStage, with a timeline start made anew each time.
    // The first four tries prepare it with the current settings, later ones pass null. The same
    // next is used again, so this relies on a stale answer leaving next.source in place.
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<TessarineProcessingRackSource::TimelineStart> started;
        if (processing)
            started = rack.stage().prepareTimelineStart(length, loop, loopLength, false,
                                                        attempt < 4 ? rack.stage().currentSettings() : nullptr);
        // Lives for one try only, which is why next.stage is set again on each pass. Unprocessed
        // playback has no stage to hand over.
        tessarine::RackPlayback::TimelineHandOver timeline(rack, started.get(), true, session.sampleRate);
        next.stage = processing ? &timeline : nullptr;
        if (context.graph.handOver(next, replaced) != tessarine::DeviceGraph::HandOver::staleStage)
            break;
    }
    context.graph.notePlaying(session.workingSampleId, loop, processing);
    std::fprintf(stderr, "[TESSARINE SPECTRAL LOOP RESUME 1.4.4] cache %d resumed at %.3fs (loop %d, processing %d)\n",
                 session.workingSampleId, position, loop ? 1 : 0, processing ? 1 : 0);
    std::fflush(stderr);
}

// Makes a stereo working copy of a sample, analyses it and returns the new session's id. The main
// mutex is held only for looking up, copying and inserting, not for the slow parts between.
// Errors: -1 null output, -2 not ready, -3 sample gone or replaced, -4 no buffer or rate, -5 empty
// or changed in size, -6 analysis or exception. The outputs are written only once the session is
// in the table.
int SpectralSessions::beginCqtSpectralSession(int sampleId, int* outWorkingSampleId, float* outDurationSeconds)
{
    if (outWorkingSampleId == nullptr || outDurationSeconds == nullptr)
        return -1;
    std::unique_lock<std::mutex> lock(context.mainMutex);
    if (!context.isReady())
        return -2;
    const CachedSample* sample = context.samples.findLocked(sampleId);
    if (sample == nullptr)
        return -3;
    // Written as a negated comparison so that a NaN rate is refused too.
    if (sample->buffer == nullptr || !(sample->sampleRate > 0.0))
        return -4;
    const juce::AudioBuffer<float>* source = sample->buffer.get();
    const int frames = source->getNumSamples();
    const int sourceChannels = source->getNumChannels();
    if (sourceChannels < 1 || frames < 1)
        return -5;
    // Copied now, because the sample entry may be gone as soon as the lock is released.
    const double rate = sample->sampleRate;
    // The open's parts (runs of STFT frames), for whoever watches it.
    auto progress = std::make_shared<SpectralBuildProgress>();
    progress->ended = false;
    opening = progress;
    // Marks the progress as ended on each way out, early returns and exceptions included, so a
    // watcher does not wait for an open that failed.
    struct Ended {
        SpectralBuildProgress& progress;
        ~Ended() { progress.ended = true; }
    } ended{*progress};
    lock.unlock();

    int workingId = 0;
    try {
        // Made and faulted in without the lock (its pages in parallel parts),
        // so the copy under the lock is a plain memory copy.
        auto working = std::make_unique<juce::AudioBuffer<float>>(2, frames);
        constexpr int kFramesPerPart = 1 << 20;
        // Rounded up: 3000000 frames make 3 runs, the last one with 902848 frames. Parts 0 to 2
        // clear the left channel, 3 to 5 the right.
        const int runs = (frames + kFramesPerPart - 1) / kFramesPerPart;
        // Taken here, once: getWritePointer marks the buffer not clear.
        float* const channels[2] = {working->getWritePointer(0), working->getWritePointer(1)};
        for (float* channel : channels)
            tessarine::adviseHugePages(channel, sizeof(float) * (size_t) frames);
        cqthreads::forEach(2 * runs, [&](int part) {
            const int from = (part % runs) * kFramesPerPart;
            juce::FloatVectorOperations::clear(channels[part / runs] + from, std::min(kFramesPerPart, frames - from));
        });
        lock.lock();
        // The sample may have been removed or replaced while the lock was free. Until this check
        // succeeds, source is only compared and not read; the size is checked again since the copy
        // below uses the old frame count.
        const CachedSample* now = context.samples.findLocked(sampleId);
        if (now == nullptr || now->buffer.get() != source)
            return -3;
        if (source->getNumSamples() != frames || source->getNumChannels() != sourceChannels)
            return -5;
        // A cleared source channel gives a cleared working channel.
        for (int c = 0; c < 2; ++c)
            working->copyFrom(c, 0, *source, std::min(c, sourceChannels - 1), 0, frames);
        lock.unlock();

        // Nobody else sees the session before it is in the table: its
        // frames are analysed without the lock.
        auto session = std::make_unique<CqtSpectralSession>();
        session->sourceSampleId = sampleId;
        session->frameCount = frames;
        session->channelCount = 2;
        session->sampleRate = rate;
        if (!analyseStftSpectralSessionFromBuffer(*session, *working, 0, INT64_MAX, progress.get()))
            return -6;
        // Usually ready since the sample was loaded; else built while the
        // producer looks at the picture, not on the first stroke.
        tessarine::prepareSpectralToolsInBackground(rate, frames);
        lock.lock();
        if (!context.isReady())
            return -2;
        // From here on the cache owns the working copy. A workingId other than 0 tells the catch
        // block that there is an entry to remove.
        workingId = context.samples.insertLocked(std::move(working), rate, kWorkingLabel);
        session->workingSampleId = workingId;
        const int sessionId = table.insert(std::move(session));
        *outWorkingSampleId = workingId;
        *outDurationSeconds = (float) ((double) frames / rate);
        std::printf("[TESSARINE WEB STFT DOUBLE KNIFE 1.0.2] session %d opened for cache %d (FFT 1024, hop 174)\n",
                    sessionId, sampleId);
        std::printf("[TESSARINE DUAL SPECTRAL VIEW 1.1.1] session %d STFT/CQT display switching ready\n", sessionId);
        std::printf("[TESSARINE CQT LASER 1.3.2] session %d laser coefficient targeting ready\n", sessionId);
        std::fflush(stdout);
        return sessionId;
    } catch (...) {
        // An exception may come with the lock held or not, and locking it a second time would
        // itself be an error. Removing the entry keeps a failed open from leaving a working copy
        // without a session.
        if (workingId != 0) {
            if (!lock.owns_lock())
                lock.lock();
            context.samples.eraseLocked(workingId);
        }
        return -6;
    }
}

// Entry for all stroke tools. Checks the arguments, takes the session's locks for the whole stroke
// and passes on to the tool. Its own errors are -1 for missing or empty input, -2 for too many
// points, -3 for no such session, -4 when the frames cannot be rebuilt and -6 for an unknown or
// mixed mode.
int SpectralSessions::applyCqtSpectralSessionStroke(int sessionId, const float* points, const int* modes, int count)
{
    if (points == nullptr || modes == nullptr || count < 1)
        return -1;
    if (count > kMaxStrokePoints)
        return -2;
    SessionStep step;
    if (!beginSessionStep(sessionId, step))
        return -3;
    CqtSpectralSession& session = *step.session;

    // A stroke belongs to one tool: the first point's mode is range-checked and all others must
    // equal it.
    const int mode = modes[0];
    if (mode < WebStft || mode > Carve || !std::all_of(modes, modes + count, [mode](int m) { return m == mode; }))
        return -6;
    switch (mode) {
    case Laser:
        return applyPrecisionCqtLaserStrokeLocked(session, sessionId, points, count);
    // Reducer and Overseam share one method and differ only in gain and log label.
    case Reducer:
        return applyPrecisionCqtRegionGainStrokeLocked(session, sessionId, points, count, 0.7f, "REDUCER");
    case Overseam:
        return applyPrecisionCqtRegionGainStrokeLocked(session, sessionId, points, count, 1.3f, "OVERSEAM");
    case Carve:
        return applyPrecisionCqtCarveStrokeLocked(session, sessionId, points, count);
    default:
        // Only WebStft can get here. Its frames are empty after an analysis that ran out of
        // memory, so they are rebuilt before the stroke uses them.
        if (session.stftFrameCount < 1 || session.stftFrames.empty()) {
            const auto* buffer = spectralWorkingBufferLocked(session);
            if (buffer == nullptr || !analyseStftSpectralSessionFromBuffer(session, *buffer))
                return -4;
        }
        return applyWebSpectralSessionStroke(step, sessionId, points, modes, count);
    }
}

// Takes a session's two locks for one step. The step object holds them and a share of the session
// until it goes out of scope, also when this returns false.
bool SpectralSessions::beginSessionStep(int sessionId, SessionStep& step)
{
    {
        std::lock_guard<std::mutex> lock(context.mainMutex);
        // The share keeps the session alive while this waits below without the main mutex, even if
        // it is closed meanwhile.
        step.session = table.share(sessionId);
    }
    if (step.session == nullptr)
        return false;
    // The step mutex comes first and the main mutex second. Waiting for an earlier step while
    // holding the main mutex would block everyone else, and would deadlock if that step needed the
    // main mutex to finish.
    step.guard = std::unique_lock<std::mutex>(step.session->stepMutex);
    step.main = std::unique_lock<std::mutex>(context.mainMutex);
    // Closed while this waited for the step before it.
    return table.find(sessionId) == step.session.get();
}

// Undoes or redoes one step: adds or subtracts its delta, then analyses the touched frames again.
// Returns false with the step's audio put back if that analysis fails, so the caller can leave the
// step on its list.
bool SpectralSessions::restoreHybridSpectralAudioHistory(CqtSpectralSession& session,
                                                         const SpectralStrokeHistory& step, bool redo)
{
    auto* buffer = spectralWorkingBufferLocked(session);
    const int64_t length = step.regionEnd - step.regionStart;
    const int channels = step.channelCount;
    if (!stepFits(buffer, step, step.audioDelta.size()))
        return false;

    // The changed region is made aside and held for the device while it is
    // written, so the change is heard as soon as it is in place.
    std::vector<float> changed;
    try {
        changed.resize(step.audioDelta.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Reads the buffer at the time of the call, so a second call with the opposite sign starts
    // from the changed audio and reverses the first. The sign also picks the direction of a
    // rescale.
    auto apply = [&](float sign) {
        for (int c = 0; c < channels; ++c) {
            const float* in = buffer->getReadPointer(c) + step.regionStart;
            const float* delta = step.audioDelta.data() + (size_t) (c * length);
            float* out = changed.data() + (size_t) (c * length);
            for (int64_t i = 0; i < length; ++i)
                out[i] = in[i] + sign * delta[i];
        }
        return writeSpectralStepAudioLocked(session, step, changed, sign > 0.0f);
    };
    if (!apply(redo ? 1.0f : -1.0f))
        return false;
    // A rescaling step changed every sample.
    const bool rescaled = step.rescale != 1.0f;
    const bool analysed = analyseStftSpectralSessionFromBuffer(session, *buffer, rescaled ? 0 : step.regionStart,
                                                               rescaled ? INT64_MAX : step.regionEnd);
    if (!analysed) {
        // The step stays where it was, so the audio goes back to match it.
        apply(redo ? -1.0f : 1.0f);
        // The failed analysis dropped all frames, so the whole buffer is done again. If this fails
        // too, the next WebStft stroke rebuilds them.
        analyseStftSpectralSessionFromBuffer(session, *buffer);
    }
    return analysed;
}

// Writes a step's finished region into the working copy, with playback held off meanwhile. If the
// step also rescaled the copy, everything outside the region is scaled as well, up for redo and
// back for undo. The frames are not touched; the callers analyse afterwards.
bool SpectralSessions::writeSpectralStepAudioLocked(CqtSpectralSession& session, const SpectralStrokeHistory& step,
                                                    const std::vector<float>& region, bool redo)
{
    auto* buffer = spectralWorkingBufferLocked(session);
    const int64_t length = step.regionEnd - step.regionStart;
    const int channels = step.channelCount;
    if (!stepFits(buffer, step, region.size()))
        return false;
    // An exact comparison is right here: 1 means that the step did not rescale. The pause is a
    // named object so that it lasts until the copy loop is done.
    if (step.rescale == 1.0f) {
        const SpectralPlaybackPause pause(*this, session, step.regionStart, step.regionEnd, &region);
        for (int c = 0; c < channels; ++c)
            std::copy_n(region.data() + (size_t) (c * length), length, buffer->getWritePointer(c) + step.regionStart);
        return true;
    }
    // Every sample changes: the new copy is made aside and held for the
    // device while it is written, as a whole-copy step would be.
    const int64_t n = buffer->getNumSamples();
    // All channels of the buffer, even those beyond the step's count, since a rescale touches the
    // whole copy.
    const int all = buffer->getNumChannels();
    std::vector<float> changed;
    std::vector<const float*> from;
    try {
        changed.resize((size_t) all * (size_t) n);
        for (int c = 0; c < all; ++c)
            from.push_back(buffer->getReadPointer(c));
    } catch (const std::bad_alloc&) {
        return false;
    }
    composeRescaledCopy(step, region, redo, from.data(), all, n, changed);
    return writeWholeSpectralCopyLocked(session, changed);
}

// Scales each sample, then lays the region over it unscaled, because its values are already final;
// the other order would scale them twice. With a rescale of 0.5, redo turns 0.8 into 0.4 and undo
// turns 0.4 back into 0.8. changed must already have room for channels times frames values, and
// the rescale must not be 0.
void SpectralSessions::composeRescaledCopy(const SpectralStrokeHistory& step, const std::vector<float>& region,
                                           bool redo, const float* const* from, int channels, int64_t frames,
                                           std::vector<float>& changed)
{
    // A redo scales as the stroke did; an undo divides, within an ulp of
    // the audio before it.
    const int64_t length = step.regionEnd - step.regionStart;
    const float gain = step.rescale;
    for (int c = 0; c < channels; ++c) {
        const float* x = from[c];
        float* out = changed.data() + (size_t) c * (size_t) frames;
        for (int64_t i = 0; i < frames; ++i)
            out[i] = redo ? x[i] * gain : x[i] / gain;
        if (c < step.channelCount)
            std::copy_n(region.data() + (size_t) (c * length), length, out + step.regionStart);
    }
}

// Replaces the whole working copy with audio of exactly its size, channel after channel; any other
// size is refused before playback is touched. changed doubles as the held audio, so the device
// reads it while the buffer is half written.
bool SpectralSessions::writeWholeSpectralCopyLocked(CqtSpectralSession& session, const std::vector<float>& changed)
{
    auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr)
        return false;
    const int64_t n = buffer->getNumSamples();
    const int all = buffer->getNumChannels();
    if (changed.size() != (size_t) all * (size_t) n)
        return false;
    const SpectralPlaybackPause pause(*this, session, 0, n, &changed);
    for (int c = 0; c < all; ++c)
        std::copy_n(changed.data() + (size_t) c * (size_t) n, n, buffer->getWritePointer(c));
    return true;
}

namespace {

// Moves the newest step from one list to the other once its audio is restored. Returns -2 when
// there is none, -3 when the restore failed and the step stays where it was, else the working
// sample's id.
int moveSpectralStep(std::vector<SpectralStrokeHistory>& from, std::vector<SpectralStrokeHistory>& to,
                     const std::function<bool(const SpectralStrokeHistory&)>& restore, int workingSampleId)
{
    if (from.empty())
        return -2;
    // Room is made before the audio changes. If memory ran out only at the push, the audio would
    // be restored while the step still sat in the old list.
    to.reserve(to.size() + 1);
    if (!restore(from.back()))
        return -3;
    to.push_back(std::move(from.back()));
    from.pop_back();
    return workingSampleId;
}

} // namespace

int SpectralSessions::undoCqtSpectralSession(int sessionId)
{
    SessionStep step;
    if (!beginSessionStep(sessionId, step))
        return -1;
    CqtSpectralSession& session = *step.session;
    // The lambda's step is the stroke being restored; it hides the outer step, which holds the
    // locks until this returns.
    return moveSpectralStep(session.undoHistory, session.redoHistory,
                            [&](const SpectralStrokeHistory& step) { return restoreHybridSpectralAudioHistory(session, step, false); },
                            session.workingSampleId);
}

int SpectralSessions::redoCqtSpectralSession(int sessionId)
{
    SessionStep step;
    if (!beginSessionStep(sessionId, step))
        return -1;
    CqtSpectralSession& session = *step.session;
    return moveSpectralStep(session.redoHistory, session.undoHistory,
                            [&](const SpectralStrokeHistory& step) { return restoreHybridSpectralAudioHistory(session, step, true); },
                            session.workingSampleId);
}

// Needs only the main mutex, as it just reads two sizes. The outputs stay untouched when the
// session is unknown.
int SpectralSessions::getCqtSpectralSessionHistory(int sessionId, int* outUndoSteps, int* outRedoSteps)
{
    if (outUndoSteps == nullptr || outRedoSteps == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(context.mainMutex);
    const CqtSpectralSession* session = table.find(sessionId);
    if (session == nullptr)
        return -2;
    *outUndoSteps = (int) session->undoHistory.size();
    *outRedoSteps = (int) session->redoHistory.size();
    return 0;
}

// Closes a session and removes its working copy. An unknown id gives 1 and no negative code, so
// closing the same session twice does no harm. A step still waiting in beginSessionStep finds the
// session gone from the table and gives up.
int SpectralSessions::endCqtSpectralSession(int sessionId)
{
    std::lock_guard<std::mutex> lock(context.mainMutex);
    const CqtSpectralSession* session = table.find(sessionId);
    if (session == nullptr)
        return 1;
    // Set while the session is surely still there, for work that watches these flags.
    session->progress->abandon = true;
    session->stepProgress->abandon = true;
    // Goes before the erase, since the id is read from the session. Memory is given back last,
    // when the sample and the table entry are both gone.
    dropWorkingSampleLocked(session->workingSampleId);
    table.erase(sessionId);
    tessarine::giveFreedMemoryBack();
    return 0;
}
