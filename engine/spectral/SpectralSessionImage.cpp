// The session's images of its working copy: the STFT view, the constant-Q
// precision image (with committed laser strokes) and the bounded-Q display,
// chosen by the requested size.
#include "spectral/CqtDisplay.h"
#include "base/LargeAllocations.h"
#include "cq/CqtSettings.h"
#include "spectral/SpectralSessions.h"
#include "threads/CqThreads.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

using tessarine::SpectralSessions;

namespace {

constexpr double kPi = 3.14159265358979323846;

double melOf(double f) { return f <= 1000.0 ? f * 10.0 / 9.0 : 1000.0 * (std::log10(f / 1000.0) + 10.0 / 9.0); }
double frequencyOfMel(double m) { return m <= 10000.0 / 9.0 ? m * 0.9 : 1000.0 * std::pow(10.0, m / 1000.0 - 10.0 / 9.0); }

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Changes to the working copy since an image was drawn: a few ranges, or
// the whole copy (nothing drawn yet, or too many to be worth keeping apart).
struct PendingChanges {
    static constexpr size_t kMostRanges = 64;
    bool whole = true;
    std::vector<std::pair<int64_t, int64_t>> ranges;

    void add(int64_t start, int64_t end)
    {
        if (whole || end <= start)
            return;
        if (ranges.size() >= kMostRanges) {
            whole = true;
            ranges.clear();
            return;
        }
        ranges.emplace_back(start, end);
    }
    void drawn()
    {
        whole = false;
        ranges.clear();
    }
    bool none() const { return !whole && ranges.empty(); }
};

// An image as last drawn, at one size of one length.
struct KeptImage {
    int W = 0, H = 0;
    int64_t n = 0;
    PendingChanges pending;

    // Another size or length draws everything again.
    void fit(int w, int h, int64_t frames)
    {
        if (W == w && H == h && n == frames)
            return;
        W = w;
        H = h;
        n = frames;
        pending.whole = true;
    }
};

// The STFT view as last drawn.
struct StftMemo : KeptImage {
    std::vector<float> cells;
};

// The precision image: per band, the grid slots that the columns read
// (each the largest coefficient magnitude over the channels), and the
// magnitude of every cell before the display law.
struct PrecisionMemo : KeptImage {
    std::vector<std::vector<int64_t>> keys;    // per band: slot indices, ascending
    std::vector<std::vector<float>> values;    // per band: the slots' magnitudes
    std::vector<float> magnitudes;             // W x H
};

// The bounded-Q display as last drawn, with its filters' states.
struct BoundedQMemo : KeptImage {
    static constexpr int64_t kBlock = 65536; // a multiple of the phasor's renormalisation period
    struct State {
        std::complex<double> phasor, s1, s2;
    };
    double fTop = 0.0, fBottom = 0.0;
    std::vector<State> states;       // per row, at the start of every block
    std::vector<float> first, second; // per cell, the envelope at its two samples
    std::vector<float> cells;
};

} // namespace

struct SpectralImageMemo {
    StftMemo stft;
    PrecisionMemo precision;
    BoundedQMemo boundedQ;
    // No change since the session opened: the working copy is the source's audio.
    bool untouched = true;
};

void tessarineNoteSpectralWorkingChange(CqtSpectralSession& session, int64_t start, int64_t end)
{
    ++session.generation;
    // A drawing of the copy as it was stops within its current step.
    session.progress->abandon = true;
    if (session.images == nullptr)
        return;
    start = std::clamp<int64_t>(start, 0, session.frameCount);
    end = std::clamp<int64_t>(end, start, session.frameCount);
    if (end <= start)
        return;
    session.images->untouched = false;
    session.images->stft.pending.add(start, end);
    session.images->precision.pending.add(start, end);
    session.images->boundedQ.pending.add(start, end);
}

namespace {

// Thrown when the sample an image is drawn from is no longer the one it began on.
struct Superseded {};

// A sample read a window at a time under the engine's main mutex, so that an
// image is drawn without holding it. `current`, called with the mutex held,
// gives the buffer while it is still the one the drawing began on, and null
// once a change, an undo or a close has moved on: the drawing ends there.
class WindowReader {
public:
    WindowReader(std::mutex& mutex, std::function<const juce::AudioBuffer<float>*()> current, int64_t frames,
                 int channels, std::shared_ptr<SpectralBuildProgress> progress)
        : mutex(mutex), current(std::move(current)), frameCount(frames), channelCount(channels),
          progress(std::move(progress))
    {
    }
    int64_t frames() const { return frameCount; }
    int channels() const { return channelCount; }

    // Channel-major: samples [from, to) of every channel.
    void read(int64_t from, int64_t to, std::vector<float>& out) const
    {
        const size_t length = (size_t) (to - from);
        out.resize((size_t) channelCount * length);
        const std::lock_guard<std::mutex> lock(mutex);
        const juce::AudioBuffer<float>& buffer = held();
        for (int c = 0; c < channelCount; ++c)
            std::copy_n(buffer.getReadPointer(c) + from, length, out.data() + (size_t) c * length);
    }
    // The mean of the channels over [from, to).
    void mono(int64_t from, int64_t to, float* out) const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const juce::AudioBuffer<float>& buffer = held();
        for (int64_t k = from; k < to; ++k) {
            float m = 0.0f;
            for (int c = 0; c < channelCount; ++c)
                m += buffer.getReadPointer(c)[k];
            out[k - from] = m / (float) channelCount;
        }
    }
    void plan(int64_t parts) const { progress->planned += parts; }
    void done(int64_t parts) const
    {
        if (progress->abandon.load())
            throw Superseded{};
        progress->done += parts;
    }
    // For the kit's own steps: stops them once the drawing is abandoned, and counts them.
    CqWatch watch() const { return {&progress->abandon, &progress->done}; }

private:
    const juce::AudioBuffer<float>& held() const
    {
        const juce::AudioBuffer<float>* buffer = current();
        if (buffer == nullptr || buffer->getNumSamples() != frameCount || buffer->getNumChannels() < channelCount)
            throw Superseded{};
        return *buffer;
    }

    std::mutex& mutex;
    const std::function<const juce::AudioBuffer<float>*()> current;
    const int64_t frameCount;
    const int channelCount;
    const std::shared_ptr<SpectralBuildProgress> progress;
};

// The view's columns that read a changed sample are drawn again; each
// column reads two frames, so only those frames are transformed.
void renderStftView(const juce::AudioBuffer<float>& buffer, double fs, StftMemo& memo, int W, int H)
{
    constexpr int N = 1024;
    constexpr int B = N / 2 + 1;
    constexpr int64_t hop = 174;
    const int64_t n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    memo.fit(W, H, n);
    if (memo.pending.whole)
        memo.cells.assign((size_t) W * H, 0.0f);
    if (memo.pending.none())
        return;
    const int64_t F = n <= N ? 1 : (n - N) / hop + 1;
    std::vector<double> window(N);
    double energy = 0.0;
    for (int k = 0; k < N; ++k) {
        window[(size_t) k] = 0.5 - 0.5 * std::cos(2.0 * kPi * k / (N - 1));
        energy += window[(size_t) k] * window[(size_t) k];
    }
    const double normaliser = std::max(fs * energy, 1e-30);

    // Frames that read a changed sample: frame f reads [hop f, hop f + N).
    std::vector<std::pair<int64_t, int64_t>> changedFrames;
    if (memo.pending.whole)
        changedFrames.emplace_back(0, F - 1);
    else
        for (const auto& [a, b] : memo.pending.ranges)
            changedFrames.emplace_back(std::max<int64_t>(0, floorDiv(a - N, hop) + 1), std::min(F - 1, floorDiv(b - 1, hop)));
    auto frameChanged = [&](int64_t f) {
        for (const auto& [lo, hi] : changedFrames)
            if (f >= lo && f <= hi)
                return true;
        return false;
    };

    // The mono mix (the mean of the channels) of one frame, transformed.
    std::vector<std::complex<float>> x(N);
    auto levelsOf = [&](int64_t f, std::vector<float>& level) {
        level.resize(B);
        for (int k = 0; k < N; ++k) {
            const int64_t t = hop * f + k;
            float mono = 0.0f;
            if (t < n) {
                for (int c = 0; c < channels; ++c)
                    mono += buffer.getReadPointer(c)[t];
                mono /= (float) channels;
            }
            x[(size_t) k] = {t < n ? (float) (mono * window[(size_t) k]) : 0.0f, 0.0f};
        }
        tessarineSpectralFft(x, false);
        for (int k = 0; k < B; ++k) {
            const double re = x[(size_t) k].real(), im = x[(size_t) k].imag();
            double p = std::isinf(re) || std::isinf(im) ? INFINITY : re * re + im * im;
            if (k >= 1 && k <= 511)
                p *= 2.0;
            level[(size_t) k] = (float) (10.0 * std::log10(std::max(p / normaliser, 1e-30)));
        }
    };

    const double fLow = std::min(fs / 2.0, 20.0), fHigh = std::max(fs / 2.0, fLow);
    const double mHigh = melOf(fHigh), mLow = melOf(fLow);
    struct RowBins { int b0, b1; double fraction; };
    std::vector<RowBins> rows((size_t) H);
    for (int r = 0; r < H; ++r) {
        const double t = H > 1 ? (double) r / (H - 1) : 0.0;
        const double frequency = std::clamp(frequencyOfMel(mHigh + t * (mLow - mHigh)), fLow, fHigh);
        const double q = std::clamp(frequency * N / fs, 0.0, 512.0);
        const int b0 = std::min((int) std::floor(q), 512);
        const int b1 = std::min((int) std::floor(q), 511) + 1;
        rows[(size_t) r] = {b0, b1, std::clamp(q - b0, 0.0, 1.0)};
    }
    // Columns run forward through the frames: those still ahead are kept.
    std::vector<std::pair<int64_t, std::vector<float>>> held;
    auto levels = [&](int64_t f) -> const std::vector<float>& {
        for (const auto& [frame, level] : held)
            if (frame == f)
                return level;
        held.emplace_back(f, std::vector<float>());
        levelsOf(f, held.back().second);
        return held.back().second;
    };
    for (int c = 0; c < W; ++c) {
        int64_t f0 = 0, f1 = 0;
        double frameFraction = 0.0;
        if (W >= 2 && F >= 2) {
            const double s = (double) (F - 1) * c / (W - 1);
            f0 = std::clamp<int64_t>((int64_t) std::floor(s), 0, F - 1);
            f1 = std::min<int64_t>(f0 + 1, F - 1);
            frameFraction = std::clamp(s - (double) f0, 0.0, 1.0);
        }
        if (!frameChanged(f0) && !frameChanged(f1))
            continue;
        std::erase_if(held, [f0](const auto& entry) { return entry.first < f0; });
        levels(f0);
        levels(f1);
        const std::vector<float>& first = levels(f0);
        const std::vector<float>& second = levels(f1);
        for (int r = 0; r < H; ++r) {
            const RowBins& rb = rows[(size_t) r];
            auto at = [&](const std::vector<float>& level) {
                const double a = level[(size_t) rb.b0], b = level[(size_t) rb.b1];
                return a + (b - a) * rb.fraction;
            };
            const double a = at(first), b = at(second);
            const double value = a + (b - a) * frameFraction;
            memo.cells[(size_t) r * W + c] = (float) std::clamp((value + 110.0) / 80.0, 0.0, 1.0);
        }
    }
    memo.pending.drawn();
}

// The bounded-Q display's filters run forward through the whole sample; what
// a change does to them dies away, down to the last bit, a little after it.
// Their state is kept at every block boundary, so a change is run from the
// block it starts in until each row's state meets the kept one again.
void renderBoundedQ(const WindowReader& reader, double fs, BoundedQMemo& memo, int W, int H, double fTop,
                    double fBottom)
{
    constexpr int64_t kBlock = BoundedQMemo::kBlock;
    const int64_t n = reader.frames();
    const int64_t blocks = (n + kBlock - 1) / kBlock;
    memo.fit(W, H, n);
    if (memo.fTop != fTop || memo.fBottom != fBottom) {
        memo.fTop = fTop;
        memo.fBottom = fBottom;
        memo.pending.whole = true;
    }
    if (memo.pending.none())
        return;
    const bool whole = memo.pending.whole;
    if (whole) {
        memo.states.assign((size_t) H * (size_t) blocks, {});
        memo.first.assign((size_t) W * H, 0.0f);
        memo.second.assign((size_t) W * H, 0.0f);
        memo.cells.assign((size_t) W * H, 0.0f);
    }
    int64_t changedFrom = 0, changedTo = n;
    if (!whole) {
        changedFrom = n;
        changedTo = 0;
        for (const auto& [a, b] : memo.pending.ranges) {
            changedFrom = std::min(changedFrom, a);
            changedTo = std::max(changedTo, b);
        }
    }
    const int64_t firstBlock = changedFrom / kBlock;

    struct Row {
        double a, b;
        std::complex<double> turn, phasor, s1, s2;
        int64_t delay;
        bool running;
        int64_t last; // samples before this one are up to date
    };
    std::vector<Row> rows((size_t) H);
    for (int r = 0; r < H; ++r) {
        const double t = H > 1 ? (double) r / (H - 1) : 0.0;
        const double f = std::exp(std::log(fTop) + t * (std::log(fBottom) - std::log(fTop)));
        const double bandwidth = 0.75 * std::clamp(f / 24.0, 34.0, 1800.0);
        Row& row = rows[(size_t) r];
        row.a = std::exp(-2.0 * kPi * bandwidth / fs);
        row.b = 1.0 - row.a;
        row.turn = std::polar(1.0, 2.0 * kPi * f / fs);
        row.delay = std::clamp<int64_t>(std::llround(2.0 * fs / (2.0 * kPi * bandwidth)), 0, n - 1);
        row.running = true;
        row.last = firstBlock * kBlock;
        if (firstBlock == 0) {
            row.phasor = {1.0, 0.0};
            row.s1 = row.s2 = {0.0, 0.0};
        } else {
            const auto& state = memo.states[(size_t) r * (size_t) blocks + (size_t) firstBlock];
            row.phasor = state.phasor;
            row.s1 = state.s1;
            row.s2 = state.s2;
        }
    }
    // Column c reads the envelope at s, between samples floor(s) and the next.
    auto position = [&](int c, int64_t delay) {
        return std::clamp(W > 1 ? (double) (n - 1) * c / (W - 1) + (double) delay : (double) delay, 0.0, (double) (n - 1));
    };

    // Rows run apart from each other: each group of rows is a part of the
    // compute pool, with an envelope of its own.
    const int groups = std::min(H, 64);
    std::vector<float> mono((size_t) kBlock);
    std::vector<std::vector<float>> envelopes((size_t) groups, std::vector<float>((size_t) kBlock));
    std::vector<int> firstColumn((size_t) H, 0);
    reader.plan(blocks - firstBlock);
    for (int64_t block = firstBlock; block < blocks; ++block) {
        const int64_t k0 = block * kBlock, k1 = std::min(n, k0 + kBlock);
        bool any = false;
        for (const Row& row : rows)
            any = any || row.running;
        if (!any) {
            reader.done(blocks - block);
            break;
        }
        reader.mono(k0, k1, mono.data());
        cqthreads::forEach(groups, [&](int group) {
            std::vector<float>& envelope = envelopes[(size_t) group];
            for (int r = group; r < H; r += groups) {
                Row& row = rows[(size_t) r];
                if (!row.running)
                    continue;
                BoundedQMemo::State& kept = memo.states[(size_t) r * (size_t) blocks + (size_t) block];
                // Past the change, a state that meets the kept one goes on as before.
                if (!whole && k0 >= changedTo && kept.phasor == row.phasor && kept.s1 == row.s1 && kept.s2 == row.s2) {
                    row.running = false;
                    continue;
                }
                kept = {row.phasor, row.s1, row.s2};
                for (int64_t k = k0; k < k1; ++k) {
                    const std::complex<double> demodulated = (double) mono[(size_t) (k - k0)] * std::conj(row.phasor);
                    row.s1 = row.a * row.s1 + row.b * demodulated;
                    row.s2 = row.a * row.s2 + row.b * row.s1;
                    envelope[(size_t) (k - k0)] = (float) (2.0 * std::abs(row.s2));
                    row.phasor *= row.turn;
                    if ((k + 1) % 2048 == 0) {
                        const double length = std::abs(row.phasor);
                        if (length > 1e-12)
                            row.phasor /= length;
                    }
                }
                row.last = k1;
                // The columns whose two samples lie in this block take their values.
                int& c = firstColumn[(size_t) r];
                while (c < W && (int64_t) std::floor(position(c, row.delay)) + 1 < k0)
                    ++c;
                for (int col = c; col < W; ++col) {
                    const double s = position(col, row.delay);
                    const int64_t i0 = (int64_t) std::floor(s);
                    const int64_t i1 = std::min<int64_t>(i0 + 1, n - 1);
                    if (i0 >= k1)
                        break;
                    const size_t cell = (size_t) r * W + col;
                    if (i0 >= k0)
                        memo.first[cell] = envelope[(size_t) (i0 - k0)];
                    if (i1 >= k0 && i1 < k1)
                        memo.second[cell] = envelope[(size_t) (i1 - k0)];
                }
            }
        });
        reader.done(1);
    }
    // Cells whose samples were run again.
    for (int r = 0; r < H; ++r) {
        const Row& row = rows[(size_t) r];
        for (int c = 0; c < W; ++c) {
            const double s = position(c, row.delay);
            const int64_t i0 = (int64_t) std::floor(s);
            const int64_t i1 = std::min<int64_t>(i0 + 1, n - 1);
            if (i1 < firstBlock * kBlock || i0 >= row.last)
                continue;
            const size_t cell = (size_t) r * W + c;
            const float e0 = memo.first[cell], e1 = memo.second[cell];
            const double value = e0 + (e1 - e0) * (s - (double) i0);
            memo.cells[cell] = (float) std::clamp((20.0 * std::log10(std::max(value, 1e-9)) + 90.0) / 82.0, 0.0, 1.0);
        }
    }
    memo.pending.drawn();
}

// Whether every channel of `copy` is its channel of `source` (or the mono
// source's one), compared a window at a time.
bool sameAudio(const WindowReader& source, const WindowReader& copy)
{
    constexpr int64_t kWindow = (int64_t) 1 << 20;
    const int64_t n = copy.frames();
    if (source.frames() != n || source.channels() < 1)
        return false;
    std::vector<float> a, b;
    for (int64_t from = 0; from < n; from += kWindow) {
        const int64_t to = std::min(n, from + kWindow);
        const size_t length = (size_t) (to - from);
        source.read(from, to, a);
        copy.read(from, to, b);
        for (int c = 0; c < copy.channels(); ++c)
            if (std::memcmp(a.data() + (size_t) std::min(c, source.channels() - 1) * length, b.data() + (size_t) c * length,
                            sizeof(float) * length)
                != 0)
                return false;
    }
    return true;
}

double geometric(double a, double b, double fraction)
{
    const double la = std::log(std::max(a, 1e-12)), lb = std::log(std::max(b, 1e-12));
    return std::exp(la + fraction * (lb - la));
}

// Column c's time and, in band b, its slot position and the two slots it reads.
struct ColumnSlots {
    double position;
    int64_t i0, i1;
};

ColumnSlots columnSlots(int c, int W, int64_t n, int exponent, int64_t count)
{
    const double t = W > 1 ? (double) c / (W - 1) * (double) (n - 1) : 0.0;
    const double position = t / std::ldexp(1.0, exponent);
    const int64_t i0 = std::clamp<int64_t>((int64_t) std::floor(position), 0, count - 1);
    return {position, i0, std::min<int64_t>(i0 + 1, count - 1)};
}

int bandsOf(const CqAnalyser& analyser) { return std::max(analyser.bandpassBands(), 1); }
int exponentOf(const CqAnalyser& analyser, int b) { return b < analyser.bandpassBands() ? analyser.bandExponent(b) : 0; }
int64_t slotCount(const CqAnalyser& analyser, int b, int64_t n)
{
    return b < analyser.bandpassBands() ? ((n - 1) >> analyser.bandExponent(b)) + 1 : 1;
}

// The slots every column reads, per band; their magnitudes start at 0.
void layOutSlots(const CqAnalyser& analyser, int64_t n, int W, PrecisionMemo& memo)
{
    const int nb = bandsOf(analyser);
    memo.keys.assign((size_t) nb, {});
    memo.values.assign((size_t) nb, {});
    for (int b = 0; b < nb; ++b) {
        auto& keys = memo.keys[(size_t) b];
        const int e = exponentOf(analyser, b);
        const int64_t count = slotCount(analyser, b, n);
        for (int c = 0; c < W; ++c) {
            const ColumnSlots s = columnSlots(c, W, n, e, count);
            for (const int64_t i : {s.i0, s.i1})
                if (keys.empty() || i > keys.back())
                    keys.push_back(i);
        }
        memo.values[(size_t) b].assign(keys.size(), 0.0f);
    }
}

// Analyses each channel of the buffer, slice by slice, over the slices
// that own a time in one of `ranges`, and sets every slot those slices own
// to the largest magnitude over the channels (the same value a whole
// analysis gives). Returns the time ranges of the slots set.
std::vector<std::pair<int64_t, int64_t>> measureSlots(const CqAnalyser& analyser, const WindowReader& reader,
                                                      int64_t n, const std::vector<std::pair<int64_t, int64_t>>& ranges,
                                                      PrecisionMemo& memo)
{
    const int nb = bandsOf(analyser);
    const int bandpass = analyser.bandpassBands();
    const int channels = reader.channels();
    struct Channel {
        std::vector<std::vector<float>> values;
        std::vector<std::vector<unsigned char>> set;
        std::vector<std::pair<int64_t, int64_t>> owned;
    };
    std::vector<Channel> measured((size_t) channels);
    for (auto& m : measured) {
        m.values.resize((size_t) nb);
        m.set.resize((size_t) nb);
        for (int b = 0; b < nb; ++b) {
            m.values[(size_t) b].assign(memo.keys[(size_t) b].size(), 0.0f);
            m.set[(size_t) b].assign(memo.keys[(size_t) b].size(), 0);
        }
    }
    // The slices the ranges reach, each once: slices own disjoint slots, so
    // every slice of every channel is a part of its own, and the largest
    // over the channels is the same in any order.
    std::vector<int64_t> slices;
    for (const auto& [from, to] : ranges)
        for (const int64_t slice : analyser.slicesOwning(n, from, to))
            slices.push_back(slice);
    std::sort(slices.begin(), slices.end());
    slices.erase(std::unique(slices.begin(), slices.end()), slices.end());
    for (auto& m : measured)
        m.owned.resize(slices.size(), {0, 0});
    // The slices' samples are copied a batch at a time under the engine's
    // lock (parts never take it) and analysed without it; a batch's parts
    // fill every round of at most `atOnce` at a time.
    const int atOnce = tessarine::cqtSessionSlicesAtOnce(analyser);
    const size_t batch = (size_t) atOnce;
    std::vector<std::vector<float>> windows(batch);
    std::vector<int64_t> lengths(batch);
    const CqWatch watch = reader.watch();
    reader.plan((int64_t) channels * (int64_t) slices.size() * analyser.analysisSteps());
    for (size_t batchStart = 0; batchStart < slices.size(); batchStart += batch) {
        const int count = (int) std::min(batch, slices.size() - batchStart);
        for (int i = 0; i < count; ++i) {
            int64_t from = 0, to = 0;
            analyser.sliceReads(n, slices[batchStart + (size_t) i], from, to);
            reader.read(from, to, windows[(size_t) i]);
            lengths[(size_t) i] = to - from;
        }
        cqthreads::forEachAtMost(channels * count, atOnce, [&](int part) {
            Channel& m = measured[(size_t) (part / count)];
            const size_t i = (size_t) (part % count), s = batchStart + i;
            const float* reads = windows[i].data() + (size_t) (part / count) * (size_t) lengths[i];
            CqCoefficients slice = analyser.analyseSlice(reads, n, slices[s], &watch);
            int64_t first = INT64_MAX, last = INT64_MIN;
            for (int b = 0; b < bandpass; ++b) {
                const auto& row = slice.rows[(size_t) b];
                if (row.values.empty())
                    continue;
                const int e = analyser.bandExponent(b);
                first = std::min(first, row.first << e);
                last = std::max(last, (row.first + (int64_t) row.values.size()) << e);
                const auto& keys = memo.keys[(size_t) b];
                auto k = std::lower_bound(keys.begin(), keys.end(), row.first);
                for (; k != keys.end() && *k < row.first + (int64_t) row.values.size(); ++k) {
                    const size_t j = (size_t) (k - keys.begin());
                    m.values[(size_t) b][j] = std::abs(row.values[(size_t) (*k - row.first)]);
                    m.set[(size_t) b][j] = 1;
                }
            }
            if (first < last)
                m.owned[s] = {first, last};
        });
    }
    for (int b = 0; b < nb; ++b) {
        for (size_t j = 0; j < memo.keys[(size_t) b].size(); ++j) {
            if (!measured[0].set[(size_t) b][j])
                continue;
            float slot = 0.0f;
            for (const auto& m : measured)
                slot = std::max(slot, m.values[(size_t) b][j]);
            memo.values[(size_t) b][j] = slot;
        }
    }
    std::vector<std::pair<int64_t, int64_t>> owned;
    for (const auto& range : measured[0].owned)
        if (range.first < range.second)
            owned.push_back(range);
    return owned;
}

// Cells of the columns whose slots lie in one of the time ranges (all when
// `all`), from the kept slots.
void drawMagnitudes(const CqAnalyser& analyser, int64_t n, int W, int H, bool all,
                    const std::vector<std::pair<int64_t, int64_t>>& changed, PrecisionMemo& memo)
{
    const int nb = bandsOf(analyser);
    int maxExponent = 0;
    for (int b = 0; b < nb; ++b)
        maxExponent = std::max(maxExponent, exponentOf(analyser, b));
    const double reach = std::ldexp(1.0, maxExponent);
    for (int c = 0; c < W; ++c) {
        const double t = W > 1 ? (double) c / (W - 1) * (double) (n - 1) : 0.0;
        bool redraw = all;
        for (const auto& [from, to] : changed)
            redraw = redraw || (t + reach >= (double) from && t - reach < (double) to);
        if (!redraw)
            continue;
        for (int r = 0; r < H; ++r) {
            const double v = H > 1 ? (double) r / (H - 1) * (nb - 1) : 0.0;
            const int b0 = std::clamp((int) std::floor(v), 0, nb - 1);
            const int b1 = std::min(b0 + 1, nb - 1);
            const double bandFraction = std::clamp(v - b0, 0.0, 1.0);
            auto inBand = [&](int b) {
                const ColumnSlots s = columnSlots(c, W, n, exponentOf(analyser, b), slotCount(analyser, b, n));
                const auto& keys = memo.keys[(size_t) b];
                const auto& values = memo.values[(size_t) b];
                const size_t j0 = (size_t) (std::lower_bound(keys.begin(), keys.end(), s.i0) - keys.begin());
                const size_t j1 = s.i1 == s.i0 ? j0 : j0 + 1;
                return geometric(values[j0], values[j1], std::clamp(s.position - (double) s.i0, 0.0, 1.0));
            };
            memo.magnitudes[(size_t) r * W + c] = (float) geometric(inBand(b0), inBand(b1), bandFraction);
        }
    }
}

const std::vector<std::pair<int64_t, int64_t>> kEverything{{INT64_MIN, INT64_MAX}};

// The whole magnitude image of a buffer, slice by slice.
void measureWhole(const CqAnalyser& analyser, const WindowReader& reader, int64_t n, int W, int H, PrecisionMemo& memo)
{
    memo.fit(W, H, n);
    layOutSlots(analyser, n, W, memo);
    measureSlots(analyser, reader, n, kEverything, memo);
    memo.magnitudes.assign((size_t) W * H, 0.0f);
    drawMagnitudes(analyser, n, W, H, true, {}, memo);
}

// Brings the kept precision image up to date with the working copy: only
// the slices a change reaches are analysed again, and only the columns that
// read their slots are drawn again.
void updatePrecision(const CqAnalyser& analyser, const WindowReader& reader, int64_t n, int W, int H, PrecisionMemo& memo)
{
    memo.fit(W, H, n);
    if (memo.pending.whole) {
        measureWhole(analyser, reader, n, W, H, memo);
        memo.pending.drawn();
        return;
    }
    if (memo.pending.none())
        return;
    // A slice reads its guard beyond what it owns.
    const int64_t guard = analyser.sliceGuard();
    std::vector<std::pair<int64_t, int64_t>> reached;
    for (const auto& [a, b] : memo.pending.ranges)
        reached.emplace_back(a - guard, b + guard);
    std::sort(reached.begin(), reached.end());
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (const auto& range : reached) {
        if (!merged.empty() && range.first <= merged.back().second + analyser.sliceFrames())
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    const auto owned = measureSlots(analyser, reader, n, merged, memo);
    drawMagnitudes(analyser, n, W, H, false, owned, memo);
    memo.pending.drawn();
}

double smoothStep(double u) { return u * u * (3.0 - 2.0 * u); }

// Draws the committed laser strokes; returns how many steps changed a cell.
int drawLaserStrokes(const std::vector<SpectralStrokeHistory>& history, int nb, float* out, int W, int H)
{
    int drawn = 0;
    std::vector<float> overlay((size_t) W * H);
    for (const auto& step : history) {
        if (step.laserMarks.empty())
            continue;
        std::fill(overlay.begin(), overlay.end(), 0.0f);
        for (const auto& mark : step.laserMarks) {
            const double p = nb > 1 ? (double) std::clamp(mark.band, 0, nb - 1) / (nb - 1) : 0.0;
            const double fade = smoothStep(std::clamp((p - 0.52) / 0.2, 0.0, 1.0));
            if (!(fade > 0.0))
                continue;
            const double y = p * (H - 1);
            const double x = std::clamp((double) mark.x, 0.0, 1.0) * (W - 1);
            const double h = std::max(std::clamp((double) mark.width, 0.0005, 1.0) * (W - 1), 1.5);
            const int r0 = std::clamp((int) std::floor(y - 1.4), 0, H - 1);
            const int r1 = std::max(r0, std::min((int) std::ceil(y + 1.4), H - 1));
            const int c0 = std::clamp((int) std::floor(x - h), 0, W - 1);
            const int c1 = std::max(c0, std::min((int) std::ceil(x + h), W - 1));
            const double strength = std::clamp((double) mark.strength, 0.0, 1.0);
            for (int r = r0; r <= r1; ++r) {
                const double dy = std::fabs(r - y);
                if (dy > 1.4)
                    continue;
                const double wy = 1.0 - smoothStep(dy / 1.4);
                for (int c = c0; c <= c1; ++c) {
                    const double dx = std::fabs(c - x);
                    if (dx > h)
                        continue;
                    const double wx = 1.0 - smoothStep(std::clamp((dx / h - 0.68) / 0.32, 0.0, 1.0));
                    const float value = (float) std::clamp(wx * wy * fade * 0.54 * strength, 0.0, 0.58);
                    float& cell = overlay[(size_t) r * W + c];
                    cell = std::max(cell, value);
                }
            }
        }
        bool changed = false;
        for (size_t i = 0; i < overlay.size(); ++i) {
            if (overlay[i] > 0.0f) {
                out[i] *= 1.0f - overlay[i];
                changed = true;
            }
        }
        drawn += changed ? 1 : 0;
    }
    return drawn;
}

} // namespace

int SpectralSessions::getCqtSpectralSessionImage(int sessionId, float* out, int timeBins, int frequencyBins)
{
    const int code = drawCqtSpectralSessionImage(sessionId, out, timeBins, frequencyBins);
    if (code == -6) {
        // A drawing dropped by a close freed its memory after the close gave
        // the session's back.
        bool closed = false;
        {
            const std::lock_guard<std::mutex> lock(context.mainMutex);
            closed = table.find(sessionId) == nullptr;
        }
        if (closed)
            tessarine::giveFreedMemoryBack();
    }
    return code;
}

int SpectralSessions::drawCqtSpectralSessionImage(int sessionId, float* out, int timeBins, int frequencyBins)
{
    if (out == nullptr)
        return -1;
    if (timeBins < 32 || timeBins > 2048 || frequencyBins < 32 || frequencyBins > 1024)
        return -2;
    const int W = timeBins, H = frequencyBins;
    std::unique_lock<std::mutex> lock(context.mainMutex);
    CqtSpectralSession* found = table.find(sessionId);
    if (found == nullptr)
        return -3;
    const auto* buffer = spectralWorkingBufferLocked(*found);
    if (buffer == nullptr || buffer->getNumChannels() < 1 || buffer->getNumSamples() < 1 || !(found->sampleRate > 0.0))
        return -4;
    const double fs = found->sampleRate;
    const int64_t n = buffer->getNumSamples();
    const uint64_t generation = found->generation;
    const int sourceId = found->sourceSampleId;
    // This drawing's parts; whichever way it ends, nothing is left to do.
    auto progress = std::make_shared<SpectralBuildProgress>();
    progress->ended = false;
    found->progress = progress;
    struct Ended {
        SpectralBuildProgress& progress;
        ~Ended() { progress.ended = true; }
    } ended{*progress};

    // The session as it was when the drawing began, with the mutex held;
    // null once a change, an undo or a close has moved it on.
    auto unchanged = [this, sessionId, generation]() -> CqtSpectralSession* {
        CqtSpectralSession* session = table.find(sessionId);
        return session != nullptr && session->generation == generation ? session : nullptr;
    };
    const WindowReader working(
        context.mainMutex,
        [this, unchanged]() -> const juce::AudioBuffer<float>* {
            CqtSpectralSession* session = unchanged();
            return session != nullptr ? spectralWorkingBufferLocked(*session) : nullptr;
        },
        n, buffer->getNumChannels(), progress);
    // Whatever the drawing stored comes back only to the session it began on.
    auto storeBack = [&]() -> CqtSpectralSession* {
        lock.lock();
        return unchanged();
    };

    try {
        if (found->images == nullptr)
            found->images = std::make_shared<SpectralImageMemo>();
        SpectralImageMemo& memo = *found->images;
        if (H != 385) {
            // Two frames a column: drawn with the mutex held.
            renderStftView(*buffer, fs, memo.stft, W, H);
            std::copy(memo.stft.cells.begin(), memo.stft.cells.end(), out);
            return 0;
        }
        const auto analyser = tessarine::tessarineMakeCqtAnalyser(fs, tessarine::kCqtMorphOverlap);
        const int bandpass = analyser.bandpassBands();
        if (W == 961) {
            double fTop = bandpass >= 1 ? std::min(analyser.bandFrequency(0) * fs, 0.49 * fs) : 20.0;
            if (fTop < 20.0)
                fTop = 20.0;
            double fBottom = bandpass >= 1 ? std::min(analyser.bandFrequency(bandpass - 1) * fs, fTop) : 20.0;
            if (fBottom < 20.0)
                fBottom = 20.0;
            // Drawn outside the mutex on the kept display, taken out meanwhile.
            BoundedQMemo drawing = std::exchange(memo.boundedQ, BoundedQMemo{});
            lock.unlock();
            renderBoundedQ(working, fs, drawing, W, H, fTop, fBottom);
            CqtSpectralSession* session = storeBack();
            if (session == nullptr)
                return -6;
            std::copy(drawing.cells.begin(), drawing.cells.end(), out);
            if (session->images != nullptr)
                session->images->boundedQ = std::move(drawing);
            std::printf("[TESSARINE VOLUTE BOUNDED-Q DISPLAY 2.1.0] session %d rendered fresh bounded-Q image (%d x %d, "
                        "%.1f -> %.1f Hz, Q %.1f, min BW %.1f Hz)\n",
                        sessionId, W, H, fTop, fBottom, 24.0, 34.0);
            std::fflush(stdout);
            return 0;
        }

        const int nb = std::max(bandpass, 1);
        const CachedSample* source = context.samples.findLocked(sourceId);
        const bool sourceUsable = source != nullptr && source->buffer != nullptr && source->buffer->getNumSamples() == n
                                  && source->buffer->getNumChannels() >= 1;
        const juce::AudioBuffer<float>* sourceBuffer = sourceUsable ? source->buffer.get() : nullptr;
        const WindowReader sourceReader(
            context.mainMutex,
            [this, unchanged, sourceId, sourceBuffer]() -> const juce::AudioBuffer<float>* {
                const CachedSample* now = context.samples.findLocked(sourceId);
                return unchanged() != nullptr && now != nullptr && now->buffer.get() == sourceBuffer ? sourceBuffer : nullptr;
            },
            n, sourceUsable ? sourceBuffer->getNumChannels() : 0, progress);
        const bool measureReference = !(found->displayReference > 1e-12f);
        // Before any change the working copy holds the source's one or two channels.
        const bool mayTakeSource = memo.untouched && (sourceReader.channels() == 1 || sourceReader.channels() == 2)
                                   && memo.precision.pending.whole;
        PrecisionMemo drawing = std::exchange(memo.precision, PrecisionMemo{});
        lock.unlock();

        float reference = 0.0f;
        if (measureReference) {
            PrecisionMemo measured;
            measureWhole(analyser, sourceUsable ? sourceReader : working, n, W, H, measured);
            reference = std::max(tessarine::tessarineCqtPercentileReference(measured.magnitudes), 1e-12f);
            if (mayTakeSource && sameAudio(sourceReader, working)) {
                drawing = std::move(measured);
                drawing.pending.drawn();
            }
        }
        updatePrecision(analyser, working, n, W, H, drawing);

        CqtSpectralSession* session = storeBack();
        if (session == nullptr)
            return -6;
        if (measureReference) {
            session->displayReference = reference;
            std::printf("[TESSARINE DUAL SPECTRAL VIEW 1.1.1] session %d locked CQT display reference %.8g from untouched source\n",
                        sessionId, (double) session->displayReference);
        }
        std::vector<float> image(drawing.magnitudes);
        for (auto& cell : image)
            cell = tessarine::tessarineCqtDisplayValue(cell, session->displayReference);
        const int drawn = drawLaserStrokes(session->undoHistory, nb, image.data(), W, H);
        std::copy(image.begin(), image.end(), out);
        if (session->images != nullptr)
            session->images->precision = std::move(drawing);
        if (drawn > 0)
            std::printf("[TESSARINE LASER COEFFICIENT VISUAL 1.4.3] session %d rendered %d committed laser stroke(s) "
                        "without changing CQT geometry or audio\n",
                        sessionId, drawn);
        const double top = bandpass >= 1 ? analyser.bandFrequency(0) * fs : 0.0;
        const double bottom = bandpass >= 1 ? analyser.bandFrequency(nb - 1) * fs : 0.0;
        std::printf("[TESSARINE DUAL SPECTRAL VIEW 1.1.1] session %d CQT precision image rendered (%d x %d, %d real bands, "
                    "%.1f -> %.1f Hz)\n",
                    sessionId, W, H, nb, top, bottom);
        std::fflush(stdout);
        return 0;
    } catch (const Superseded&) {
        return -6;
    } catch (const CqAbandoned&) {
        return -6;
    } catch (...) {
        return -5;
    }
}

int SpectralSessions::getCqtSpectralSessionProgress(int sessionId, float* outShare)
{
    if (outShare == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(context.mainMutex);
    const CqtSpectralSession* session = table.find(sessionId);
    if (session == nullptr)
        return -3;
    const SpectralBuildProgress& progress = *session->progress;
    const int64_t planned = progress.planned.load(), done = progress.done.load();
    if (progress.ended)
        *outShare = 1.0f;
    else
        *outShare = planned > 0 ? (float) ((double) std::min(done, planned) / (double) planned) : 0.0f;
    return 0;
}
