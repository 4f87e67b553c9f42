#pragma once

#include "LibraryAudioCache.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessarine::storage {

// The daily forced maintenance pass of the library audio cache. The thread
// holds its own cache handle; stop() (or the destructor) wakes and joins it.
class CacheMaintenanceThread {
public:
    using Log = std::function<void(const std::string& line)>;

    explicit CacheMaintenanceThread(LibraryAudioCache cache,
                                    std::chrono::milliseconds interval = std::chrono::seconds(kCacheMaintenanceIntervalSeconds),
                                    Log log = nullptr);
    ~CacheMaintenanceThread();
    CacheMaintenanceThread(const CacheMaintenanceThread&) = delete;
    CacheMaintenanceThread& operator=(const CacheMaintenanceThread&) = delete;

    void stop();

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
    };
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace tessarine::storage
