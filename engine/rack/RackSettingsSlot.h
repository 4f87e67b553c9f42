#pragma once

#include "rack/TessarineRackSettings.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Hands immutable settings records from control threads to the audio thread.
// A record is published by one atomic pointer exchange; the audio thread reads
// it without locking, allocating or freeing, and a replaced record is released
// on a control thread once no audio block can still be reading it.
class RackSettingsSlot {
public:
    using Pointer = std::shared_ptr<const TessarineRackSettings>;

    explicit RackSettingsSlot(Pointer initial);
    RackSettingsSlot(const RackSettingsSlot&) = delete;
    RackSettingsSlot& operator=(const RackSettingsSlot&) = delete;

    // Control threads. With `released`, the records that can go are moved
    // there for the caller to drop (after a lock it holds), not freed here.
    void publish(Pointer settings, std::vector<Pointer>* released = nullptr);
    Pointer current() const;

    // The audio thread: the record stays valid until the matching endRead.
    const TessarineRackSettings* beginRead() noexcept;
    void endRead() noexcept;

    size_t retainedForTesting() const;

private:
    void releaseUnreadLocked(std::vector<Pointer>* released);

    mutable std::mutex controlMutex; // never taken by the audio thread
    Pointer published;
    std::vector<Pointer> retired;
    std::atomic<const TessarineRackSettings*> live;
    std::atomic<int> readers{0};
};
