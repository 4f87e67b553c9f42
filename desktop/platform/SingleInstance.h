// One running instance per user: the first launch holds a lock file and
// listens beside it; a second launch hands its arguments over and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessarine::platform {

class SingleInstance {
public:
    enum class Role { Primary, HandedOver, Failed };

    // Takes the lock in `folder` (created when missing). As secondary, sends
    // `arguments` to the primary. `error` explains a Failed role.
    Role acquire(const std::filesystem::path& folder, const std::string& identifier,
                 const std::vector<std::string>& arguments, std::string& error);

    // Called on the main loop with each later launch's arguments (primary only).
    void listen(std::function<void(std::vector<std::string>)> onSecondLaunch);

    // Lets the lock go and stops listening, so that the next launch is a
    // primary of its own (safe to call twice).
    void release();

    ~SingleInstance();

private:
    int lockFd_ = -1;
    int listenFd_ = -1;
    unsigned watchId_ = 0;
    std::filesystem::path socketPath_;
    std::function<void(std::vector<std::string>)> onSecondLaunch_;
    static int onReadable(int fd, unsigned condition, void* self);
};

}  // namespace tessarine::platform
