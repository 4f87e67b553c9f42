#pragma once

#include <httplib.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tessarine::tests {

// How long a start, or an end that is sure to come, may take before the test
// gives up: far beyond any real delay, so only a hung helper meets it.
inline constexpr int kHelperGuardMs = 60000;

inline const std::string kTestSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The real helper executable as a child process, with its own environment.
class HelperProcess {
public:
    // Variables given here replace the test's own; an empty value unsets one.
    explicit HelperProcess(std::map<std::string, std::string> environment = {});
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Starts the child; answers false when it ended, or hung, before /health answered.
    bool start();
    // Waits for the child to end; its exit status, or nothing on a time-out.
    std::optional<int> waitForExit(int timeoutMs);
    void kill();
    bool running() const { return pid_ > 0; }
    std::string standardOutput() const;
    std::string standardError() const;

private:
    std::map<std::string, std::string> environment_;
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
};

// A client for 127.0.0.1:8010 that sends the secret header (when not empty).
std::unique_ptr<httplib::Client> helperClient();
httplib::Headers secretHeaders(const std::string& secret = kTestSecret);

// Runs the executable to its end with this environment and answers the exit status.
int runHelperToEnd(const std::map<std::string, std::string>& environment, std::string* standardError, int timeoutMs);

} // namespace tessarine::tests
