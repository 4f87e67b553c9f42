#pragma once

namespace tessarine {

// The calls under way through the C interface. When the process exits (a
// signal, a host of the library quitting, a thread still working), the
// engine refuses new calls, waits for those under way to leave and shuts
// down before anything they use is destroyed. A call still under way after
// a bounded wait is left running, and the process ends without destroying
// anything.
class CallGate {
public:
    // False, and nothing may be touched, once the process is exiting.
    static bool enter() noexcept;
    static void leave() noexcept;

    class Entry {
    public:
        Entry() noexcept : admitted(enter()) {}
        ~Entry()
        {
            if (admitted)
                leave();
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        const bool admitted;
    };
};

// Runs one C export's body; any exception becomes that export's failure
// value, and so does a call made while the process exits.
template <typename Result, typename Call>
Result guarded(Result onFailure, Call&& call) noexcept
{
    const CallGate::Entry entry;
    if (!entry.admitted)
        return onFailure;
    try {
        return call();
    } catch (...) {
        return onFailure;
    }
}

} // namespace tessarine
