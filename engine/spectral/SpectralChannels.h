#pragma once

// Channel-parallel work of the spectral session tools: each channel reads and
// writes only its own data, so the results are those of a plain loop.

#include <exception>
#include <future>
#include <vector>

namespace tessarine::spectral {

// Runs f(c) for every c in [0, channels): channel 0 on the calling thread,
// the others on threads of their own. Once all have finished, the first
// failure (in channel order) is thrown again.
template <typename F>
void forEachChannel(int channels, F&& f)
{
    std::vector<std::future<void>> others;
    std::exception_ptr failure;
    for (int c = 1; c < channels; ++c) {
        try {
            others.push_back(std::async(std::launch::async, [&f, c] { f(c); }));
        } catch (...) {
            // No thread for it: run it here.
            try {
                f(c);
            } catch (...) {
                failure = failure ? failure : std::current_exception();
            }
        }
    }
    if (channels > 0) {
        try {
            f(0);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    for (auto& other : others) {
        try {
            other.get();
        } catch (...) {
            failure = failure ? failure : std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tessarine::spectral
