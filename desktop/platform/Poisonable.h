// A value behind a mutex that is marked poisoned when a holder leaves by an
// exception, so later users get a clear error instead of half-updated data.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace tessarine::platform {

template <typename T>
class Poisonable {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptionsAtEntry_(other.exceptionsAtEntry_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptionsAtEntry_) owner_->poisoned_ = true;
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        friend class Poisonable;
        explicit Guard(Poisonable& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptionsAtEntry_(std::uncaught_exceptions()) {}
        Poisonable* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptionsAtEntry_;
    };

    Poisonable() = default;
    explicit Poisonable(T value) : value_(std::move(value)) {}

    // Empty when a previous holder failed while holding the lock.
    std::optional<Guard> lock() {
        Guard guard(*this);
        if (poisoned_) return std::nullopt;
        return std::optional<Guard>(std::move(guard));
    }

    // For tests of the poisoned path.
    void poisonForTesting() {
        std::lock_guard<std::mutex> lock(mutex_);
        poisoned_ = true;
    }
    void resetForTesting() {
        std::lock_guard<std::mutex> lock(mutex_);
        poisoned_ = false;
        value_ = T{};
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace tessarine::platform
