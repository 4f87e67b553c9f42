// Starts helper executables shipped beside the desktop executable: adds
// environment variables, discards the child's output, makes the child die
// with the desktop, and kills and reaps it without pid-reuse races.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tessarine::platform {

class ChildProcess {
public:
    ChildProcess(pid_t pid, int pidfd);
    ~ChildProcess();  // kills and reaps
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // True while the process has not been reaped (it may be a zombie).
    bool running();
    // SIGKILL and reap; empty text on success. Safe to call again.
    std::string kill();

private:
    friend void killChildrenBeforeEnd(std::chrono::milliseconds bound);
    std::mutex mutex_;
    pid_t pid_;
    int pidfd_;
    bool reaped_ = false;
};

// Kills every child still alive and waits up to `bound` for them to end; for
// an end of the process that does not wait for the children's owners.
void killChildrenBeforeEnd(std::chrono::milliseconds bound);

struct HelperCommand {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;  // added to the inherited one
    std::vector<std::string> removedEnvironment;                    // taken out of the inherited one
};

class HelperLauncher {
public:
    virtual ~HelperLauncher() = default;
    // The command for a helper by name, or the launcher's error text.
    virtual std::variant<HelperCommand, std::string> prepare(const std::string& name) = 0;
    virtual std::variant<std::unique_ptr<ChildProcess>, std::string> spawn(const HelperCommand& command) = 0;
};

// Finds helpers in one folder (by default the executable's own folder).
class FolderHelperLauncher : public HelperLauncher {
public:
    explicit FolderHelperLauncher(std::filesystem::path folder);
    std::variant<HelperCommand, std::string> prepare(const std::string& name) override;
    std::variant<std::unique_ptr<ChildProcess>, std::string> spawn(const HelperCommand& command) override;

private:
    std::filesystem::path folder_;
};

// Spawns the command (any executable path). The fork happens on one
// long-lived thread, because the kernel ties the child's death signal to the
// thread that forked it, not the process.
std::variant<std::unique_ptr<ChildProcess>, std::string> spawnHelper(const HelperCommand& command);

}  // namespace tessarine::platform
