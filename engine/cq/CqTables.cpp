#include "cq/CqTables.h"
#include "threads/CqThreads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>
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

// A size being built: callers asking for it join its window evaluation (the
// bulk of the build) and then take the result.
struct Building {
    Key key;
    std::shared_future<std::shared_ptr<const CqTables>> result;
    std::shared_ptr<cqthreads::Job> windows; // set while the windows are evaluated
};
std::list<Building> building;

std::atomic<uint64_t> builds{0};

// Below this many bins a table is built on the calling thread alone.
constexpr size_t kBinsPerPart = size_t(1) << 16;

void publishWindows(const Key& key, std::shared_ptr<cqthreads::Job> job)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (auto& entry : building)
        if (entry.key == key)
            entry.windows = std::move(job);
}

std::shared_ptr<const CqTables> build(const CqAnalyser& analyser, int64_t length, const Key& key)
{
    builds.fetch_add(1, std::memory_order_relaxed);
    auto tables = std::make_shared<CqTables>();
    tables->length = length;
    const int bandCount = analyser.bands();
    tables->bands.resize((size_t) bandCount);
    const double len = (double) length;
    // Bins lie within (-length, length): one conditional step wraps them.
    auto wrapBin = [length](int64_t m) { return m < 0 ? m + length : m >= length ? m - length : m; };

    std::vector<int64_t> counts((size_t) bandCount);
    size_t total = 0, widest = 0, unkept = 0;
    for (int b = 0; b < bandCount; ++b) {
        const auto& band = analyser.band(b);
        const int64_t lo = (int64_t) std::ceil(band.low * len);
        const int64_t hi = (int64_t) std::floor(band.high * len);
        const int64_t count = std::max<int64_t>(0, hi - lo + 1);
        counts[(size_t) b] = count;
        auto& table = tables->bands[(size_t) b];
        table.firstBin = lo;
        // Every band shapes the frame; only those whose grid fits this
        // length get tables (the others use longer transforms).
        table.usable = count <= (length >> band.exponent);
        if (table.usable) {
            table.count = (size_t) count;
            total += (size_t) count;
            widest = std::max(widest, (size_t) count);
        } else {
            unkept += (size_t) count;
        }
    }
    tables->storage = std::make_unique<cqfft::Buffer<float>>(2 * total, true);
    float* store = tables->storage->get();
    // Until the frame is complete, each usable band's pair of float runs holds
    // its window values as doubles (the same room: one double per bin); the
    // bands without tables keep theirs in a scratch run.
    std::vector<double> scratch(unkept);
    std::vector<double*> values((size_t) bandCount);
    {
        size_t offset = 0, scratchOffset = 0;
        for (int b = 0; b < bandCount; ++b) {
            auto& table = tables->bands[(size_t) b];
            if (!table.usable) {
                values[(size_t) b] = scratch.data() + scratchOffset;
                scratchOffset += (size_t) counts[(size_t) b];
                continue;
            }
            table.analysis = store + offset;
            table.dual = store + offset + table.count;
            values[(size_t) b] = reinterpret_cast<double*>(store + offset);
            offset += 2 * table.count;
        }
    }

    // The window values, in parts of about equal bins that any thread
    // wanting this size may take.
    std::vector<int> partStarts{0};
    size_t bins = 0;
    for (int b = 0; b < bandCount; ++b) {
        bins += (size_t) counts[(size_t) b];
        if (bins >= kBinsPerPart && b + 1 < bandCount) {
            partStarts.push_back(b + 1);
            bins = 0;
        }
    }
    partStarts.push_back(bandCount);
    auto windows = std::make_shared<cqthreads::Job>((int) partStarts.size() - 1, [&](int part) {
        for (int b = partStarts[(size_t) part]; b < partStarts[(size_t) part + 1]; ++b) {
            double* v = values[(size_t) b];
            const int64_t first = tables->bands[(size_t) b].firstBin;
            for (int64_t i = 0; i < counts[(size_t) b]; ++i)
                v[i] = analyser.window(b, (double) (first + i) / len);
        }
    });
    publishWindows(key, windows);
    try {
        cqthreads::run(windows);
    } catch (...) {
        publishWindows(key, nullptr);
        throw;
    }
    publishWindows(key, nullptr);

    // Frame operator of the painless case, diagonal in frequency: the sum of
    // every band's squared window (and its mirror) over its time step.
    cqfft::Buffer<double> frame((size_t) length);
    std::fill(frame.get(), frame.get() + length, 0.0);
    for (int b = 0; b < bandCount; ++b) {
        const auto& table = tables->bands[(size_t) b];
        const double* v = values[(size_t) b];
        const double step = std::ldexp(1.0, analyser.band(b).exponent);
        for (int64_t i = 0; i < counts[(size_t) b]; ++i) {
            const int64_t m = table.firstBin + i;
            frame[(size_t) wrapBin(m)] += v[i] * v[i] / step;
            frame[(size_t) wrapBin(length - m)] += v[i] * v[i] / step;
        }
    }

    static_assert(sizeof(double) == 2 * sizeof(float));
    std::vector<double> w(widest);
    for (auto& table : tables->bands) {
        if (!table.usable)
            continue;
        std::memcpy(w.data(), table.analysis, sizeof(double) * table.count);
        float* analysis = const_cast<float*>(table.analysis);
        float* dual = const_cast<float*>(table.dual);
        for (size_t i = 0; i < table.count; ++i) {
            const double s = frame[(size_t) wrapBin(table.firstBin + (int64_t) i)];
            if (!(s > 1e-300))
                throw std::logic_error("constant-Q bands leave a frequency uncovered");
            analysis[i] = (float) (2.0 / len * w[i]);
            dual[i] = (float) (w[i] / (2.0 * len * s));
        }
        tables->bytes += table.count * 2 * sizeof(float);
    }
    return tables;
}

} // namespace

std::shared_ptr<const CqTables> cqTablesFor(const CqAnalyser& analyser, const CqLogScale& scale,
                                            const CqParameters& parameters, int64_t length)
{
    const Key key{scale.bandsPerOctave, scale.minFrequency, scale.referenceFrequency, parameters.overlap,
                  parameters.maxError, length};
    std::promise<std::shared_ptr<const CqTables>> promise;
    {
        std::unique_lock<std::mutex> lock(cacheMutex);
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->first == key) {
                cache.splice(cache.begin(), cache, it);
                return cache.front().second;
            }
        }
        for (auto& entry : building) {
            if (entry.key == key) {
                auto result = entry.result;
                auto windows = entry.windows;
                lock.unlock();
                // What is left after the windows is a few passes over memory.
                if (windows != nullptr)
                    windows->join();
                return result.get();
            }
        }
        building.push_back({key, promise.get_future().share(), nullptr});
    }
    auto finished = [&key] {
        building.remove_if([&](const Building& entry) { return entry.key == key; });
    };

    // Built outside the lock, so that other sizes are not held up.
    std::shared_ptr<const CqTables> tables;
    try {
        tables = build(analyser, length, key);
    } catch (...) {
        std::lock_guard<std::mutex> lock(cacheMutex);
        promise.set_exception(std::current_exception());
        finished();
        throw;
    }

    std::lock_guard<std::mutex> lock(cacheMutex);
    promise.set_value(tables);
    finished();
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

uint64_t cqTableBuilds() { return builds.load(std::memory_order_relaxed); }

size_t cqTableCacheBytes()
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    size_t total = 0;
    for (const auto& entry : cache)
        total += entry.second->bytes;
    return total;
}

namespace {

// One worker, its thread started on first use and stopped (after the table
// at hand) when the process ends.
class PrepareWorker {
public:
    // The pool this worker's builds run in must outlive it at exit.
    PrepareWorker() { cqthreads::startPool(); }
    void add(const CqAnalyser& analyser, int64_t frames)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!thread.joinable())
                thread = std::thread([this] { run(); });
            // Only the newest request waits: every loaded sample asks, and the
            // one just opened must not queue behind a batch of earlier loads
            // (what is dropped is built when first needed).
            queue.clear();
            queue.emplace_back(analyser, frames);
        }
        wake.notify_one();
    }
    ~PrepareWorker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            queue.clear();
        }
        abandon.store(true);
        wake.notify_one();
        if (thread.joinable())
            thread.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            auto [analyser, frames] = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            try {
                analyser.prepare(frames, &abandon);
            } catch (...) {
                // The call that needs the tables builds them and reports the failure.
            }
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<CqAnalyser, int64_t>> queue;
    bool stopping = false;
    std::atomic<bool> abandon{false};
    std::thread thread;
};

// Built when the library loads, before the first call arms the exit drain,
// so it is destroyed after the drain: built at the first load instead, it
// went first at exit while loads still under way added to it.
PrepareWorker worker;

} // namespace

void cqPrepareInBackground(const CqAnalyser& analyser, int64_t frames) { worker.add(analyser, frames); }
