/*
 * Hands out convolution queues and serialises pushes into the one that offline renders share. A
 * live request gets a new queue, while offline requests meet at a static weak pointer that does
 * not keep the queue alive by itself. A PushGuard spins on the shared queue's flag until its
 * destructor clears it, so nesting two on one thread would hang.
 */
#include "rack/effects/SharedConvolutionQueue.h"

#include <mutex>
#include <thread>

namespace {
thread_local uint64_t guardsTaken = 0;
}

std::shared_ptr<SharedConvolutionQueue> SharedConvolutionQueue::get(Use use)
{
    if (use == Use::live)
        return std::make_shared<SharedConvolutionQueue>(false);
    static std::mutex mutex;
    // Never destroyed: a render may still ask for it while the process exits.
    static auto& offline = *new std::weak_ptr<SharedConvolutionQueue>;
    const std::lock_guard<std::mutex> lock(mutex);
    // Looking up and creating happen under one lock, so two renders starting together cannot end
    // up with separate queues.
    auto queue = offline.lock();
    if (queue == nullptr) {
        queue = std::make_shared<SharedConvolutionQueue>(true);
        offline = queue;
    }
    return queue;
}

SharedConvolutionQueue::PushGuard::PushGuard(SharedConvolutionQueue& owner, bool mayYield)
    : flag(owner.shared ? &owner.pushing : nullptr)
{
    if (flag == nullptr)
        return;
    ++guardsTaken;
    while (flag->test_and_set(std::memory_order_acquire))
        if (mayYield)
            std::this_thread::yield();
}

SharedConvolutionQueue::PushGuard::~PushGuard()
{
    if (flag != nullptr)
        flag->clear(std::memory_order_release);
}

uint64_t SharedConvolutionQueue::PushGuard::takenOnThisThread() { return guardsTaken; }
