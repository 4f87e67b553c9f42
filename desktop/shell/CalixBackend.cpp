/*
 * Starts, probes and stops a helper process that serves HTTP on a loopback port and is recognised
 * by a secret made for each launch. start() spawns the helper with the secret in its environment,
 * stores the secret in a process-wide slot and polls until the health answer arrives; stop() reads
 * the slot back, asks the helper to shut down and then kills it. Before either sends the secret,
 * the socket tables under /proc must show that the port's listeners belong to the child.
 */
#include "CalixBackend.h"

#include "platform/BinaryAnswers.h"
#include "platform/HttpClient.h"
#include "service_address/ServiceAddress.h"

#include <dirent.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace tessarine::shell {

namespace {

constexpr const char* kSecretUnavailable = "Local Calix authentication state is unavailable";
constexpr const char* kCalixCancelledMessage = "TESSARINE is closing; the local audio helper was not started.";
constexpr const char* kSecretMissing = "Local Calix helper is not authorised for this session";

platform::Poisonable<std::optional<std::string>>& secretSlot() {
    // Allocated once and never freed, so the slot can still be locked while other static objects
    // are being destroyed.
    static auto* slot = new platform::Poisonable<std::optional<std::string>>();
    return *slot;
}

std::string baseUrl(const CalixTimings& timings) {
    return "http://127.0.0.1:" + std::to_string(timings.port);
}

// Inodes of listening TCP sockets on `port` from one /proc/net table.
void listenerInodes(const char* table, std::uint16_t port, std::set<unsigned long>& inodes) {
    // A table that cannot be opened adds nothing: the reads fail and the set stays as it was.
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // The inode is the tenth column, so the nine before it are read as plain text; a shorter
        // or malformed row is skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode)) {
            continue;
        }
        if (state != "0A") continue;  // LISTEN
        auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        // The port is hexadecimal after the last colon: 0100007F:1F4A gives 0x1F4A, which is 8010.
        if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
        inodes.insert(inode);
    }
}

std::set<unsigned long> socketInodesOf(pid_t pid) {
    std::set<unsigned long> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    // A process that has gone, or whose folder may not be read, yields an empty set, which the
    // caller takes as owning no listener.
    if (dir == nullptr) return inodes;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[128];
        const std::string link = folder + "/" + entry->d_name;
        // readlink does not terminate the text, so one byte of the buffer is kept back for the
        // terminator.
        ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        unsigned long inode = 0;
        // Only links of the form socket:[12345] match; files, pipes and other descriptors are
        // passed over.
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    ::closedir(dir);
    return inodes;
}

}  // namespace

// Both alternatives are strings, so only the index tells them apart: 0 holds the secret, 1 the
// error text. The type cannot be used to select one.
std::variant<std::string, std::string> calix_local_secret_result() {
    auto guard = secretSlot().lock();
    if (!guard) return std::variant<std::string, std::string>(std::in_place_index<1>, kSecretUnavailable);
    if (!**guard) return std::variant<std::string, std::string>(std::in_place_index<1>, kSecretMissing);
    return std::variant<std::string, std::string>(std::in_place_index<0>, ***guard);
}

std::optional<std::string> calix_local_secret() {
    auto result = calix_local_secret_result();
    if (result.index() != 0) return std::nullopt;
    return std::get<0>(result);
}

std::optional<std::string> set_calix_local_secret(std::optional<std::string> secret) {
    auto guard = secretSlot().lock();
    if (!guard) return std::string(kSecretUnavailable);
    // Overwrites the old characters first, since replacing the string would not clear its memory.
    if (**guard) sodium_memzero((**guard)->data(), (**guard)->size());
    **guard = std::move(secret);
    return std::nullopt;
}

void poisonCalixSecretForTesting() { secretSlot().poisonForTesting(); }

void resetCalixSecretForTesting() { secretSlot().resetForTesting(); }

std::string newCalixSecret() { return platform::randomHexToken(); }

// Ready means that an answer arrived within the request timeout, its status is outside 400 to 599
// and its body carries the service marker.
bool calix_backend_is_ready(const std::string& secret, const CalixTimings& timings) {
    auto client = platform::HttpClient::create();
    if (!client) return false;
    platform::HttpRequest request;
    request.method = "GET";
    request.url = baseUrl(timings) + "/health";
    request.sensitiveHeaders.emplace_back(kCalixSecretHeader, secret);
    request.totalTimeout = timings.requestTimeout;
    request.maxBodyBytes = 1u << 20;
    // The exit's own stop probes the helper after the maker requests have been ended.
    request.abortAtExit = false;
    auto [response, error] = client->send(request);
    if (!response) return false;
    if (response->status >= 400 && response->status <= 599) return false;
    // This is a plain text search, not a JSON parse: a space after the colon in the helper's
    // answer would already make it fail.
    return response->body.find(kCalixServiceMarker) != std::string::npos;
}

bool calixListenerBelongsTo(pid_t pid, std::uint16_t port) {
    if (pid <= 0) return false;
    std::set<unsigned long> listeners;
    listenerInodes("/proc/self/net/tcp", port, listeners);
    listenerInodes("/proc/self/net/tcp6", port, listeners);
    // Without this check the loop below would have nothing to refuse, and a port with no listener
    // would count as owned.
    if (listeners.empty()) return false;
    const std::set<unsigned long> owned = socketInodesOf(pid);
    for (unsigned long inode : listeners) {
        // One foreign socket is enough to refuse: with listeners 501 and 502 and only 501 owned,
        // the answer is false.
        if (owned.count(inode) == 0) return false;
    }
    return true;
}

CalixBackendState::CalixBackendState(CalixTimings timings) : timings_(timings) {}

CalixBackendState::~CalixBackendState() = default;

bool CalixBackendState::probe(pid_t pid, const std::string& secret) const {
    // The secret goes only to a listener that is our own child.
    return calixListenerBelongsTo(pid, timings_.port) && calix_backend_is_ready(secret, timings_);
}

std::optional<std::string> CalixBackendState::start(platform::HelperLauncher& launcher) {
    auto guard = child_.lock();
    if (!guard) return std::string("Calix backend process lock is poisoned");
    auto& child = **guard;
    // Checked under the lock, so a start that waited behind another one still sees a cancellation
    // made meanwhile.
    if (cancelled_) return std::string(kCalixCancelledMessage);

    if (child) {
        auto secret = calix_local_secret();
        // A stored child that still answers is kept, which makes a repeated start harmless;
        // otherwise it is killed and replaced below.
        if (secret && probe(child->pid(), *secret)) return std::nullopt;
        auto old = std::move(child);
        childPid_ = 0;
        old->kill();
        set_calix_local_secret(std::nullopt);
    }

    std::string secret = newCalixSecret();
    auto prepared = launcher.prepare(kCalixExecutable);
    if (prepared.index() == 1) return "Could not prepare TESSARINE Calix sidecar: " + std::get<1>(prepared);
    platform::HelperCommand command = std::get<0>(std::move(prepared));
    command.environment.emplace_back(kCalixSecretVariable, secret);
    // The producer's access token is the desktop's alone.
    command.removedEnvironment.emplace_back(common::kAccessTokenVariable);

    auto spawned = launcher.spawn(command);
    // Wipes the command's copy as soon as spawn returns, before the result is examined, so a
    // failed spawn clears it too.
    sodium_memzero(command.environment.back().second.data(), command.environment.back().second.size());
    if (spawned.index() == 1) return "Could not start TESSARINE Calix sidecar: " + std::get<1>(spawned);
    auto process = std::get<0>(std::move(spawned));

    // The secret is stored before the process is handed to child_, so on failure only the local
    // process has to be killed.
    if (auto failure = set_calix_local_secret(secret)) {
        process->kill();
        return failure;
    }
    // Read before the move, which leaves process empty.
    const pid_t pid = process->pid();
    child = std::move(process);
    childPid_ = pid;

    // With the defaults, 120 pauses of 250 ms make the 30 seconds. Cancellation is looked at
    // before each poll, so it takes effect after at most one probe and one pause.
    for (int poll = 0; poll < timings_.startPolls && !cancelled_; ++poll) {
        if (probe(pid, secret)) {
            std::fprintf(stdout, "[TESSARINE] Calix backend ready on 127.0.0.1:%u\n", timings_.port);
            std::fflush(stdout);
            sodium_memzero(secret.data(), secret.size());
            return std::nullopt;
        }
        std::this_thread::sleep_for(timings_.pollPause);
    }
    sodium_memzero(secret.data(), secret.size());
    // Undoes the launch completely, so the next start finds no child, no pid and no secret.
    auto failed = std::move(child);
    childPid_ = 0;
    failed->kill();
    set_calix_local_secret(std::nullopt);
    return std::string(cancelled_ ? kCalixCancelledMessage : kCalixNotReadyMessage);
}

void CalixBackendState::stop() {
    auto guard = child_.lock();
    if (!guard) return;
    auto& child = **guard;
    // Without a child the pid is 0, which calixListenerBelongsTo refuses, so no shutdown request
    // is sent.
    const pid_t pid = child ? child->pid() : 0;

    if (auto secret = calix_local_secret()) {
        auto client = platform::HttpClient::create();
        if (client && calixListenerBelongsTo(pid, timings_.port)) {
            platform::HttpRequest request;
            request.method = "POST";
            request.url = baseUrl(timings_) + "/shutdown";
            request.sensitiveHeaders.emplace_back(kCalixSecretHeader, *secret);
            request.totalTimeout = timings_.requestTimeout;
            request.abortAtExit = false;
            // The reply is ignored; the probes below show whether the helper has gone, for up to
            // 20 pauses of 50 ms, or one second of waiting.
            client->send(request);
            for (int probeIndex = 0; probeIndex < timings_.stopProbes; ++probeIndex) {
                if (!probe(pid, *secret)) break;
                std::this_thread::sleep_for(timings_.stopPause);
            }
        }
        sodium_memzero(secret->data(), secret->size());
    }
    if (child) {
        auto stopped = std::move(child);
        childPid_ = 0;
        // Runs even after the helper obeyed the shutdown request, so one that ignored it is ended
        // the same way.
        stopped->kill();
    }
    set_calix_local_secret(std::nullopt);
    std::fprintf(stdout, "[TESSARINE] Calix backend stopped\n");
    std::fflush(stdout);
}

}  // namespace tessarine::shell
