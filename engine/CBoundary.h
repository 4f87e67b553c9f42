#pragma once

namespace tessarine {

// Runs one C export's body; any exception becomes that export's failure value.
template <typename Result, typename Call>
Result guarded(Result onFailure, Call&& call) noexcept
{
    try {
        return call();
    } catch (...) {
        return onFailure;
    }
}

} // namespace tessarine
