#pragma once

#include <csignal>
#include <cstdint>
#include <sys/resource.h>
#include <vector>

namespace tessarine::testing {

// Files may grow to `limit` bytes while it lives; writing past it fails with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// Limits that cut a file of `fullSize` bytes in its header, in its data and
// at its very last byte, which only the final flush writes.
inline std::vector<rlim_t> cutPoints(uintmax_t fullSize) { return {64, (rlim_t) fullSize / 2, (rlim_t) fullSize - 1}; }

} // namespace tessarine::testing
