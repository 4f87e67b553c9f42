#pragma once

#include "rack/TessarineRackSettings.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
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

    // Makes a record live in a step that runs elsewhere (between two device
    // blocks, beside what else changes there): lock-free, called at most once.
    class Showing {
    public:
        void show() noexcept
        {
            live.exchange(record, std::memory_order_seq_cst);
            shown = true;
        }

    private:
        friend class RackSettingsSlot;
        Showing(std::atomic<const TessarineRackSettings*>& live, const TessarineRackSettings* record)
            : live(live), record(record)
        {
        }
        std::atomic<const TessarineRackSettings*>& live;
        const TessarineRackSettings* record;
        bool shown = false;
    };
    // Control threads: `handOver(showing)` runs the step that calls
    // showing.show() and returns once that step is done; when it never
    // called it, nothing changed. What the record replaces goes to
    // `released` when it can, as with publish.
    template <typename HandOver>
    void publishThrough(Pointer settings, std::vector<Pointer>& released, HandOver&& handOver)
    {
        std::lock_guard<std::mutex> lock(controlMutex);
        Showing showing(live, settings.get());
        handOver(showing);
        if (!showing.shown)
            return;
        if (Pointer previous = std::exchange(published, std::move(settings)); previous != nullptr)
            retired.push_back(std::move(previous));
        releaseUnreadLocked(&released);
    }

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
