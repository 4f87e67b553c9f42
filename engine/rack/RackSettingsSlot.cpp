/*
 * Swaps settings records under a mutex on the control side, while the reading side touches two
 * atomics. A replaced record waits in retired until a publish finds the reader count at zero.
 * beginRead raises that count before loading live, so a zero seen after the exchange means later
 * readers get the new record.
 */
#include "rack/RackSettingsSlot.h"

#include <iterator>

RackSettingsSlot::RackSettingsSlot(Pointer initial) : published(std::move(initial)), live(published.get()) {}

void RackSettingsSlot::publish(Pointer settings, std::vector<Pointer>* released)
{
    std::lock_guard<std::mutex> lock(controlMutex);
    Pointer previous = std::exchange(published, std::move(settings));
    live.exchange(published.get(), std::memory_order_seq_cst);
    if (previous != nullptr)
        retired.push_back(std::move(previous));
    releaseUnreadLocked(released);
}

RackSettingsSlot::Pointer RackSettingsSlot::current() const
{
    std::lock_guard<std::mutex> lock(controlMutex);
    return published;
}

// With no reader inside a block at this moment, every later block sees the
// newest record, so the replaced ones can go.
void RackSettingsSlot::releaseUnreadLocked(std::vector<Pointer>* released)
{
    if (readers.load(std::memory_order_seq_cst) != 0)
        return;
    if (released != nullptr)
        std::move(retired.begin(), retired.end(), std::back_inserter(*released));
    retired.clear();
}

const TessarineRackSettings* RackSettingsSlot::beginRead() noexcept
{
    readers.fetch_add(1, std::memory_order_seq_cst);
    return live.load(std::memory_order_seq_cst);
}

// Release order keeps the block's reads of the record ahead of the decrement, so they are finished
// before a control thread seeing zero lets it go.
void RackSettingsSlot::endRead() noexcept { readers.fetch_sub(1, std::memory_order_release); }

size_t RackSettingsSlot::retainedForTesting() const
{
    std::lock_guard<std::mutex> lock(controlMutex);
    return retired.size();
}
