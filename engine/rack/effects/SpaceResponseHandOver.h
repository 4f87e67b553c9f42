#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

// A response read by a control thread on its way to the audio thread, which
// loads it into the live convolution itself (only it pushes into that
// convolution's queue). The audio thread never waits here: it takes the
// response only when one is ready and no control thread is writing, and it
// never frees one (a response it cannot use stays for a control thread).
class SpaceResponseHandOver {
public:
    struct Response {
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        int32_t index = -1;
        uint64_t generation = 0; // the convolution it was read for
    };

    // Control threads, one at a time. Replaces a response not taken yet and
    // gives it back (to be freed by the caller); waits only while the audio
    // thread moves one out.
    [[nodiscard]] Response offer(Response&& response)
    {
        for (;;) {
            int expected = empty;
            if (state.compare_exchange_weak(expected, writing, std::memory_order_acquire))
                break;
            expected = ready;
            if (state.compare_exchange_weak(expected, writing, std::memory_order_acquire))
                break;
            std::this_thread::yield();
        }
        Response replaced = std::exchange(slot, std::move(response));
        state.store(ready, std::memory_order_release);
        return replaced;
    }

    // Control threads, one at a time: gives back (to be freed by the caller)
    // a waiting response read for another convolution than `generation`,
    // which the audio thread would never take; waits only while the audio
    // thread looks at it.
    [[nodiscard]] Response withdrawStale(uint64_t generation)
    {
        for (;;) {
            int expected = ready;
            if (state.compare_exchange_weak(expected, writing, std::memory_order_acquire))
                break;
            if (expected == empty)
                return {};
            std::this_thread::yield();
        }
        Response stale;
        const bool dropped = slot.generation != generation;
        if (dropped)
            stale = std::exchange(slot, Response{});
        state.store(dropped ? empty : ready, std::memory_order_release);
        return stale;
    }

    // Whether a response waits for the audio thread (control threads).
    bool holdsResponse() const { return state.load(std::memory_order_acquire) == ready; }

    // The audio thread: moves the waiting response into `out` (which must be
    // empty) when it was read for `generation`. Moves only: nothing allocates
    // or frees.
    bool take(uint64_t generation, Response& out) noexcept
    {
        int expected = ready;
        if (!state.compare_exchange_strong(expected, reading, std::memory_order_acquire))
            return false;
        const bool current = slot.generation == generation;
        if (current)
            out = std::move(slot);
        state.store(current ? empty : ready, std::memory_order_release);
        return current;
    }

private:
    enum : int { empty, writing, ready, reading };
    std::atomic<int> state{empty};
    Response slot;
};
