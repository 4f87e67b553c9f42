/*
 * Runs the backend program as a child process for the tests and talks to it over HTTP on a fixed
 * loopback port. A start builds the child's environment, forks, sends both output streams to
 * temporary files and polls /health until the child answers or ends. The process id is the shared
 * state: it is positive while a child may still have to be waited for and -1 once that is done.
 * Because of the fixed port, one helper has to be gone before the next can serve.
 */
#include "HelperProcess.h"
#include "support/BuildPaths.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace tessarine::tests {

// A peer that cuts a connection must not kill the test with SIGPIPE.
static const bool ignoreBrokenPipes = [] {
    // Runs during static initialisation, before main. An ignored signal stays ignored across
    // execve, so the helper inherits this setting.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

static std::string tempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// A file that cannot be opened yields an empty string, so a helper that was never started simply
// has no output.
static std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

HelperProcess::HelperProcess(std::map<std::string, std::string> environment) : environment_(std::move(environment))
{
    static int counter = 0;
    // Process id and counter together keep the files of several helpers, and of test programs
    // running side by side, apart.
    std::string stem = tempFolder() + "/helper-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    outPath_ = stem + ".out";
    errPath_ = stem + ".err";
}

HelperProcess::~HelperProcess() { kill(); }

// Returns the child's id without waiting for it, or -1 if the fork failed. A program that cannot
// be executed shows up later as exit code 127.
static pid_t spawn(const std::map<std::string, std::string>& overrides, const std::string& outPath,
                   const std::string& errPath)
{
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        size_t equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : overrides) {
        // An empty value removes the variable from the child's environment instead of setting it
        // to nothing.
        if (value.empty())
            environment.erase(name);
        else
            environment[name] = value;
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : environment)
        texts.push_back(name + "=" + value);
    // Pointers are taken only once `texts` is complete; a later push_back could move the strings
    // and leave them dangling.
    std::vector<char*> envp;
    for (std::string& text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = testpaths::calixBackend();
    char* argv[] = {program.data(), nullptr};

    // Strings and arrays are built before the fork because a test process may have other threads,
    // and the child should then make only plain system calls until it executes the program.
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return pid;
}

bool HelperProcess::start()
{
    std::map<std::string, std::string> environment = environment_;
    // Keeps a secret given by the test, even an empty one, which makes the helper start without
    // the variable and the health check go out without the header.
    environment.try_emplace("TESSARINE_LOCAL_SECRET", kTestSecret);
    pid_ = spawn(environment, outPath_, errPath_);
    if (pid_ <= 0)
        return false;
    auto client = helperClient();
    client->set_connection_timeout(0, 200000);
    // Ready once /health answers, failed once the child has ended; the guard
    // only stops a hung start, since a loaded machine can take seconds.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelperGuardMs);
    while (std::chrono::steady_clock::now() < guard) {
        auto result = client->Get("/health", secretHeaders(environment["TESSARINE_LOCAL_SECRET"]));
        if (result && result->status == 200)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped and its number may be used again, so kill() must not
            // signal it later.
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The hung child keeps its id here, so kill() or the destructor can still end it.
    return false;
}

// An empty result means there was no child or the time ran out; in the second case the child goes
// on running and can be waited for again.
std::optional<int> HelperProcess::waitForExit(int timeoutMs)
{
    if (pid_ <= 0)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A death by signal is reported the way a shell does it, for example 137 for SIGKILL
            // (128 + 9).
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

void HelperProcess::kill()
{
    // Does nothing without a child, so it can be called repeatedly. Waiting after the signal
    // leaves no zombie behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string HelperProcess::standardOutput() const { return readWhole(outPath_); }
std::string HelperProcess::standardError() const { return readWhole(errPath_); }

std::unique_ptr<httplib::Client> helperClient()
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", 8010);
    client->set_read_timeout(120, 0);
    client->set_write_timeout(120, 0);
    client->set_connection_timeout(2, 0);
    return client;
}

httplib::Headers secretHeaders(const std::string& secret)
{
    // Without a secret the header is left out altogether, not sent empty.
    if (secret.empty())
        return {};
    return {{"X-Tessarine-Local-Secret", secret}};
}

// For runs expected to end by themselves. Unlike start() it adds no default secret; a run that
// exceeds the time is killed and gives -1, which no real exit produces.
int runHelperToEnd(const std::map<std::string, std::string>& environment, std::string* standardError, int timeoutMs)
{
    std::map<std::string, std::string> full = environment;
    pid_t pid = -1;
    std::string errPath = tempFolder() + "/helper-run-" + std::to_string(::getpid()) + ".err";
    pid = spawn(full, tempFolder() + "/helper-run.out", errPath);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int code = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (code == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Read after the child has ended, so the text is complete.
    if (standardError)
        *standardError = readWhole(errPath);
    return code;
}

} // namespace tessarine::tests
