#include "HelperLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>

extern char** environ;

namespace tessarine::platform {
namespace fs = std::filesystem;

namespace {

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    (void)pid;
    return -1;
#endif
}

int sendKill(pid_t pid, int pidfd) {
#ifdef SYS_pidfd_send_signal
    if (pidfd >= 0) return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
#endif
    // Without a pidfd this is still race-free: only this handle reaps the
    // child, so its pid cannot be reused before the waitpid below.
    return ::kill(pid, SIGKILL);
}

// In the forked child: closes every descriptor above stderr but `keep`.
void closeInheritedFds(int keep) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, STDERR_FILENO + 1, keep - 1, 0) == 0 &&
        ::syscall(SYS_close_range, keep + 1, ~0U, 0) == 0) {
        return;
    }
#endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = STDERR_FILENO + 1; fd < (limit > 0 ? limit : 1024); ++fd) {
        if (fd != keep) ::close(fd);
    }
}

// One thread that lives as long as the process and runs every fork.
class SpawnerThread {
public:
    static SpawnerThread& instance() {
        static SpawnerThread* spawner = new SpawnerThread();  // never destroyed: children die with it
        return *spawner;
    }

    void run(std::function<void()> job) {
        std::mutex doneMutex;
        std::condition_variable doneSignal;
        bool done = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back([&] {
                job();
                std::lock_guard<std::mutex> doneLock(doneMutex);
                done = true;
                doneSignal.notify_one();
            });
        }
        wake_.notify_one();
        std::unique_lock<std::mutex> doneLock(doneMutex);
        doneSignal.wait(doneLock, [&] { return done; });
    }

private:
    SpawnerThread() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        pthread_setname_np(pthread_self(), "tess-spawner");
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

// Every child not yet destroyed, for an end that cannot wait for their owners.
struct LiveChildren {
    std::mutex mutex;
    std::vector<ChildProcess*> children;
};

LiveChildren& liveChildren() {
    static LiveChildren* live = new LiveChildren();  // never destroyed: read at the very end
    return *live;
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {
    auto& live = liveChildren();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.children.push_back(this);
}

ChildProcess::~ChildProcess() {
    {
        auto& live = liveChildren();
        std::lock_guard<std::mutex> lock(live.mutex);
        live.children.erase(std::remove(live.children.begin(), live.children.end(), this), live.children.end());
    }
    kill();
    if (pidfd_ >= 0) ::close(pidfd_);
}

void killChildrenBeforeEnd(std::chrono::milliseconds bound) {
    // The death signal set at the fork comes only after the desktop has gone,
    // and a busy machine can run the child on for a while: killed here, it has
    // ended before the desktop does. Owners may be stuck, so nothing of theirs
    // is locked; a child another thread reaps meanwhile is simply skipped.
    auto& live = liveChildren();
    std::vector<pollfd> ending;
    {
        std::lock_guard<std::mutex> lock(live.mutex);
        for (ChildProcess* child : live.children) {
            // Only through a pidfd: a bare pid another thread has just reaped may
            // already name another process. Without one, the death signal stays.
            if (child->pidfd_ < 0 || sendKill(child->pid_, child->pidfd_) != 0) continue;
            ending.push_back({child->pidfd_, POLLIN, 0});
        }
    }
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!ending.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        if (::poll(ending.data(), ending.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return;
        // A pidfd turns readable once its process has ended.
        ending.erase(std::remove_if(ending.begin(), ending.end(), [](const pollfd& p) { return p.revents != 0; }),
                     ending.end());
    }
}

bool ChildProcess::running() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reaped_) return false;
    int status = 0;
    pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == pid_ || (result < 0 && errno == ECHILD)) {
        reaped_ = true;
        return false;
    }
    return true;
}

std::string ChildProcess::kill() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reaped_) return {};
    std::string error;
    if (sendKill(pid_, pidfd_) != 0 && errno != ESRCH) error = std::strerror(errno);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return error;
}

FolderHelperLauncher::FolderHelperLauncher(fs::path folder) : folder_(std::move(folder)) {}

std::variant<HelperCommand, std::string> FolderHelperLauncher::prepare(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::string("invalid helper name");
    fs::path executable = folder_ / name;
    std::error_code ec;
    if (!fs::is_regular_file(executable, ec)) return "helper executable not found at " + executable.string();
    if (::access(executable.c_str(), X_OK) != 0) return "helper executable is not executable: " + executable.string();
    HelperCommand command;
    command.executable = executable;
    return command;
}

std::variant<std::unique_ptr<ChildProcess>, std::string> FolderHelperLauncher::spawn(const HelperCommand& command) {
    return spawnHelper(command);
}

std::variant<std::unique_ptr<ChildProcess>, std::string> spawnHelper(const HelperCommand& command) {
    // Everything the child needs is built before the fork.
    std::vector<std::string> envStrings;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view item(*entry);
        bool replaced = false;
        auto named = [&item](const std::string& key) {
            return item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=';
        };
        for (const auto& [key, value] : command.environment) replaced = replaced || named(key);
        for (const auto& key : command.removedEnvironment) replaced = replaced || named(key);
        if (!replaced) envStrings.emplace_back(item);
    }
    for (const auto& [key, value] : command.environment) envStrings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = command.executable.string();
    std::vector<std::string> argStrings{path};
    argStrings.insert(argStrings.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int pidfd = -1;
    int forkErrno = 0;
    int execErrno = 0;
    SpawnerThread::instance().run([&] {
        int errorPipe[2];
        if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
            forkErrno = errno;
            return;
        }
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            int devNull = ::open("/dev/null", O_RDWR);
            if (devNull >= 0) {
                ::dup2(devNull, STDIN_FILENO);
                ::dup2(devNull, STDOUT_FILENO);
                ::dup2(devNull, STDERR_FILENO);
            }
            // Nothing of the desktop's (sockets, the instance lock) leaks into
            // the helper; the error pipe closes itself on exec.
            closeInheritedFds(errorPipe[1]);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            int e = errno;
            ssize_t ignored = ::write(errorPipe[1], &e, sizeof(e));
            (void)ignored;
            ::_exit(127);
        }
        if (pid < 0) {
            forkErrno = errno;
            ::close(errorPipe[0]);
            ::close(errorPipe[1]);
            return;
        }
        pidfd = openPidfd(pid);
        ::close(errorPipe[1]);
        ssize_t n;
        while ((n = ::read(errorPipe[0], &execErrno, sizeof(execErrno))) < 0 && errno == EINTR) {
        }
        if (n != sizeof(execErrno)) execErrno = 0;
        ::close(errorPipe[0]);
    });
    if (pid < 0) return std::string("could not fork: ") + std::strerror(forkErrno);
    auto child = std::make_unique<ChildProcess>(pid, pidfd);
    if (execErrno != 0) {
        child->kill();
        return std::string("could not execute ") + path + ": " + std::strerror(execErrno);
    }
    return child;
}

}  // namespace tessarine::platform
