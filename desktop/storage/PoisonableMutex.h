#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace tessarine::storage {

// A mutex that is poisoned when an operation unwinds (a fault, not an error
// result) while holding it; from then on it can no longer be taken.
class PoisonableMutex {
public:
    class Guard {
    public:
        explicit Guard(PoisonableMutex& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guard(Guard&& other) noexcept
            : owner_(other.owner_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_)
        {
            other.owner_ = nullptr;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard()
        {
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_)
                owner_->poisoned_.store(true);
        }

    private:
        PoisonableMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // Empty when the mutex is poisoned.
    std::optional<Guard> lock()
    {
        Guard guard(*this);
        if (poisoned_.load())
            return std::nullopt;
        return std::optional<Guard>(std::move(guard));
    }

    bool poisoned() const { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

} // namespace tessarine::storage
