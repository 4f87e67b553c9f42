#include "rack/effects/SharedConvolutionQueue.h"

#include <mutex>
#include <thread>

std::shared_ptr<SharedConvolutionQueue> SharedConvolutionQueue::get(Use use)
{
    static std::mutex mutex;
    static std::weak_ptr<SharedConvolutionQueue> queues[2];
    const std::lock_guard<std::mutex> lock(mutex);
    auto& slot = queues[use == Use::live ? 0 : 1];
    auto queue = slot.lock();
    if (queue == nullptr) {
        queue = std::make_shared<SharedConvolutionQueue>();
        slot = queue;
    }
    return queue;
}

SharedConvolutionQueue::PushGuard::PushGuard(SharedConvolutionQueue& owner, bool mayYield) : flag(owner.pushing)
{
    while (flag.test_and_set(std::memory_order_acquire))
        if (mayYield)
            std::this_thread::yield();
}

SharedConvolutionQueue::PushGuard::~PushGuard() { flag.clear(std::memory_order_release); }
