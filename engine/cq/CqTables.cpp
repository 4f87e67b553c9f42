#include "CqTables.h"

#include <cmath>
#include <list>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace {

struct Key {
    double bandsPerOctave, minFrequency, referenceFrequency, overlap, maxError;
    int64_t length;
    bool operator==(const Key& o) const
    {
        return std::tie(bandsPerOctave, minFrequency, referenceFrequency, overlap, maxError, length)
               == std::tie(o.bandsPerOctave, o.minFrequency, o.referenceFrequency, o.overlap, o.maxError, o.length);
    }
};

// Tables of long transforms are large; keep a few, most recently used first.
constexpr size_t kCacheBytes = size_t(256) << 20;
constexpr size_t kCacheEntries = 32;

std::mutex cacheMutex;
std::list<std::pair<Key, std::shared_ptr<const CqTables>>> cache;

int64_t wrap(int64_t m, int64_t n)
{
    const int64_t r = m % n;
    return r < 0 ? r + n : r;
}

std::shared_ptr<const CqTables> build(const CqAnalyser& analyser, int64_t length)
{
    auto tables = std::make_shared<CqTables>();
    tables->length = length;
    tables->bands.resize((size_t) analyser.bands());
    const double len = (double) length;

    // Frame operator of the painless case, diagonal in frequency: the sum of
    // every band's squared window (and its mirror) over its time step.
    std::vector<double> frame((size_t) length, 0.0);
    std::vector<std::vector<double>> windows((size_t) analyser.bands());
    std::vector<bool> usable((size_t) analyser.bands());
    for (int b = 0; b < analyser.bands(); ++b) {
        const auto& band = analyser.band(b);
        const int64_t lo = (int64_t) std::ceil(band.low * len);
        const int64_t hi = (int64_t) std::floor(band.high * len);
        const int64_t count = std::max<int64_t>(0, hi - lo + 1);
        // Every band shapes the frame; only those whose grid fits this
        // length get tables (the others use longer transforms).
        usable[(size_t) b] = count <= (length >> band.exponent);
        auto& w = windows[(size_t) b];
        w.resize((size_t) count);
        const double step = std::ldexp(1.0, band.exponent);
        for (int64_t i = 0; i < count; ++i) {
            const int64_t m = lo + i;
            const double v = analyser.window(b, (double) m / len);
            w[(size_t) i] = v;
            frame[(size_t) wrap(m, length)] += v * v / step;
            frame[(size_t) wrap(length - m, length)] += v * v / step;
        }
        tables->bands[(size_t) b].firstBin = lo;
    }

    for (int b = 0; b < analyser.bands(); ++b) {
        auto& table = tables->bands[(size_t) b];
        const auto& w = windows[(size_t) b];
        if (!usable[(size_t) b])
            continue;
        table.usable = true;
        table.analysis.resize(w.size());
        table.dual.resize(w.size());
        for (size_t i = 0; i < w.size(); ++i) {
            const double s = frame[(size_t) wrap(table.firstBin + (int64_t) i, length)];
            if (!(s > 1e-300))
                throw std::logic_error("constant-Q bands leave a frequency uncovered");
            table.analysis[i] = (float) (2.0 / len * w[i]);
            table.dual[i] = (float) (w[i] / (2.0 * len * s));
        }
        tables->bytes += w.size() * 2 * sizeof(float);
    }
    return tables;
}

} // namespace

std::shared_ptr<const CqTables> cqTablesFor(const CqAnalyser& analyser, const CqLogScale& scale,
                                            const CqParameters& parameters, int64_t length)
{
    const Key key{scale.bandsPerOctave, scale.minFrequency, scale.referenceFrequency, parameters.overlap,
                  parameters.maxError, length};
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->first == key) {
                cache.splice(cache.begin(), cache, it);
                return cache.front().second;
            }
        }
    }

    // Built outside the lock, so that other sizes are not held up.
    auto tables = build(analyser, length);

    std::lock_guard<std::mutex> lock(cacheMutex);
    for (auto& entry : cache)
        if (entry.first == key)
            return entry.second;
    if (tables->bytes > kCacheBytes)
        return tables;
    cache.emplace_front(key, tables);
    size_t total = 0, entries = 0;
    for (auto it = cache.begin(); it != cache.end();) {
        if (entries + 1 > kCacheEntries || total + it->second->bytes > kCacheBytes) {
            it = cache.erase(it);
        } else {
            total += it->second->bytes;
            ++entries;
            ++it;
        }
    }
    return tables;
}
