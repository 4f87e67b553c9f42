/*
 * Sends each message and its newline straight to the standard output descriptor, holding one
 * process-wide lock until the whole line is out.
 */
#include "ConsoleLog.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>

namespace tessarine::calix {

void _safe_console_log(std::string_view message) noexcept
{
    // One write per line keeps concurrent request logs from interleaving.
    static std::mutex lineMutex;
    // Building the string or locking may throw, which would end the process if it left a noexcept
    // function.
    try {
        std::string line(message);
        line.push_back('\n');
        std::lock_guard<std::mutex> lock(lineMutex);
        const char* data = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t written = ::write(STDOUT_FILENO, data, left);
            if (written < 0) {
                // A signal interrupted the call before anything was written, so the same bytes are
                // tried again.
                if (errno == EINTR)
                    continue;
                return;
            }
            data += written;
            left -= static_cast<size_t>(written);
        }
    } catch (...) {
    }
}

} // namespace tessarine::calix
