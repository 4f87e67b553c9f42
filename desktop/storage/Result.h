#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tessarine::storage {

// A value or the one message text that a command answers instead.
template <typename T>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    static Result failure(std::string message) { return Result(std::in_place_index<1>, std::move(message)); }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(state_); }

private:
    template <std::size_t I, typename V>
    Result(std::in_place_index_t<I> tag, V&& v) : state_(tag, std::forward<V>(v)) {}
    std::variant<T, std::string> state_;
};

struct Done {};

// A failure of any Result type, converted at the return statement.
struct Failure {
    std::string message;
    template <typename T>
    operator Result<T>() && { return Result<T>::failure(std::move(message)); }
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

} // namespace tessarine::storage
