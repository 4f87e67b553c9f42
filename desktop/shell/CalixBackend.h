// The sound-lab helper as a child process: the per-launch secret, the start
// that waits for the helper's health answer, and the stop at exit.
//
// Locks: the state lock is held for a whole start or stop; the secret lock
// only for one read or write, always taken after the state lock. Readers
// (the helper's pid, the secret) never wait on the state lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/HelperLauncher.h"
#include "platform/Poisonable.h"

namespace tessarine::shell {

inline constexpr const char* kCalixExecutable = "tessarine-calix-backend";
inline constexpr const char* kCalixSecretHeader = "X-Tessarine-Local-Secret";
inline constexpr const char* kCalixSecretVariable = "TESSARINE_LOCAL_SECRET";
inline constexpr const char* kCalixServiceMarker = "\"service\":\"tessarine-desktop-calix\"";
inline constexpr const char* kCalixNotReadyMessage =
    "TESSARINE's local audio helper did not become ready within 30 seconds. Check that port 8010 is available.";

// Timings of the protocol; tests shorten them, the application never does.
struct CalixTimings {
    int startPolls = 120;
    std::chrono::milliseconds pollPause{250};
    std::chrono::milliseconds requestTimeout{750};
    int stopProbes = 20;
    std::chrono::milliseconds stopPause{50};
    std::uint16_t port = 8010;
};

// The current secret (a copy), or the error text.
std::variant<std::string, std::string> calix_local_secret_result();
// Convenience: the secret when one is stored and readable.
std::optional<std::string> calix_local_secret();
// Replaces the stored secret; the error text when the slot is unusable.
std::optional<std::string> set_calix_local_secret(std::optional<std::string> secret);
// For tests of the poisoned slot.
void poisonCalixSecretForTesting();
void resetCalixSecretForTesting();

// One health probe; every failure answers false.
bool calix_backend_is_ready(const std::string& secret, const CalixTimings& timings = {});

// True when every TCP listener on the port (IPv4 and IPv6) is a socket of
// the process `pid`, and there is at least one.
bool calixListenerBelongsTo(pid_t pid, std::uint16_t port);

// 32 secure random bytes as 64 lower-case hexadecimal characters.
std::string newCalixSecret();

class CalixBackendState {
public:
    explicit CalixBackendState(CalixTimings timings = {});
    ~CalixBackendState();

    // Empty on success, else the message. Blocks for up to about 30 seconds.
    std::optional<std::string> start(platform::HelperLauncher& launcher);
    void stop();
    // At exit: a start still polling gives up at its next poll, later
    // starts fail at once, so the stop never waits half a minute.
    void cancelPendingStart() { cancelled_ = true; }

    // The helper's pid while a child is stored, else 0. Does not wait for a
    // start or stop in progress.
    pid_t childPid() const { return childPid_.load(); }
    void poisonForTesting() { child_.poisonForTesting(); }

private:
    bool probe(pid_t pid, const std::string& secret) const;

    CalixTimings timings_;
    std::atomic<bool> cancelled_{false};
    platform::Poisonable<std::unique_ptr<platform::ChildProcess>> child_;
    std::atomic<pid_t> childPid_{0};  // follows child_, written under its lock
};

}  // namespace tessarine::shell
