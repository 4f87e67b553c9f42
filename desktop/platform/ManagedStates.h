// Application-wide singletons looked up by type. The first registration of a
// type wins; a later one is dropped, so each owner registers exactly once.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tessarine::platform {

class ManagedStates {
public:
    ManagedStates() = default;
    ManagedStates(ManagedStates&& other) noexcept {
        std::lock_guard<std::mutex> lock(other.mutex_);
        states_ = std::move(other.states_);
    }
    ManagedStates& operator=(ManagedStates&&) = delete;

    // True when the value was stored, false when the type already had one.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard<std::mutex> lock(mutex_);
        return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    // Null when the type was never registered.
    template <typename T>
    std::shared_ptr<T> get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tessarine::platform
