/*
 * Runs a background loop that waits one interval, forces a maintenance pass, logs a failure and
 * waits again. The mutex guards only the stopping flag.
 */
#include "CacheMaintenance.h"

#include <cstdio>

namespace tessarine::storage {

CacheMaintenanceThread::CacheMaintenanceThread(LibraryAudioCache cache, std::chrono::milliseconds interval, Log log)
    : shared_(std::make_shared<Shared>())
{
    if (!log)
        log = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        };
    thread_ = std::thread([shared = shared_, cache = std::move(cache), interval, log = std::move(log)] {
        std::unique_lock<std::mutex> lock(shared->mutex);
        while (true) {
            // The first pass comes one interval after start: open already ran one.
            if (shared->wake.wait_for(lock, interval, [&] { return shared->stopping; }))
                return;
            // The pass runs unlocked so stop() can set the flag meanwhile; the next wait checks
            // the flag before sleeping and returns at once.
            lock.unlock();
            auto done = cache.maintain(true);
            if (!done)
                log("[TESSARINE CACHE] maintenance failed: " + done.error());
            lock.lock();
        }
    });
}

CacheMaintenanceThread::~CacheMaintenanceThread() { stop(); }

void CacheMaintenanceThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    // Waits for a pass in progress. After one join the thread is no longer joinable, so the
    // destructor may follow an explicit stop().
    if (thread_.joinable())
        thread_.join();
}

} // namespace tessarine::storage
