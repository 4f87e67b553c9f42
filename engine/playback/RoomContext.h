#pragma once

#include "playback/DeviceGraph.h"
#include "store/SampleStore.h"

#include <atomic>
#include <mutex>

namespace tessarine {

// What the engine lends each room above playback: its main mutex, its ready
// flag, the sample store and the device graph. The engine owns them all.
struct RoomContext {
    std::mutex& mainMutex;
    const std::atomic<bool>& ready;
    SampleStore& samples;
    DeviceGraph& graph;

    bool isReady() const { return ready.load(std::memory_order_acquire); }
    // The caller holds the main mutex.
    bool isReadyWithDeviceLocked() const { return isReady() && graph.hasDevice(); }
};

} // namespace tessarine
