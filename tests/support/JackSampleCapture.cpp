#include "JackSampleCapture.h"

#include "CycleJumps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

bool notBefore(jack_nframes_t a, jack_nframes_t b) { return (int32_t) (a - b) >= 0; }

// The names of this process's JACK clients. The library cannot say which
// process a client belongs to, but each JACK2 client listens on a socket of
// its own, "<dir>/jack_<name>_<uid>_<n>", that only its process holds.
std::set<std::string> clientsOfThisProcess()
{
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<std::string> names;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, inode, path;
        if (!(fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path) || inodes.count(inode) == 0)
            continue;
        const auto file = path.substr(path.rfind('/') + 1);
        const auto last = file.rfind('_');
        const auto uid = last == std::string::npos ? std::string::npos : file.rfind('_', last - 1);
        if (file.rfind("jack_", 0) == 0 && uid != std::string::npos && uid > 5)
            names.insert(file.substr(5, uid - 5));
    }
    return names;
}

} // namespace

JackSampleCapture::JackSampleCapture()
{
    jack_status_t status{};
    client = jack_client_open("tessarine-test-capture", JackNoStartServer, &status);
    if (client == nullptr) {
        failure = "no JACK server";
        return;
    }
    sampleRate = (double) jack_get_sample_rate(client);
    for (int c = 0; c < 2; ++c)
        inputs[c] = jack_port_register(client, c == 0 ? "in_1" : "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // Set before activation: the process callback can run before activate returns.
    jack_set_process_callback(client, &JackSampleCapture::process, this);
    jack_set_xrun_callback(client, &JackSampleCapture::overrun, this);
    jack_set_port_rename_callback(client, &JackSampleCapture::portRenamed, this);
    if (inputs[0] == nullptr || inputs[1] == nullptr || jack_activate(client) != 0)
        failure = "the capture client could not start";
}

JackSampleCapture::~JackSampleCapture()
{
    if (client != nullptr) {
        jack_deactivate(client);
        jack_client_close(client);
    }
}

bool JackSampleCapture::listen()
{
    if (client == nullptr || inputs[0] == nullptr || inputs[1] == nullptr)
        return false;
    const std::string self = jack_get_client_name(client);
    const auto mine = clientsOfThisProcess();
    std::vector<std::string> ours;
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
        for (const char** p = ports; *p != nullptr; ++p) {
            const std::string port = *p;
            const std::string owner = port.substr(0, port.find(':'));
            if (owner != self && mine.count(owner) > 0)
                ours.push_back(port);
        }
        jack_free(ports);
    }
    std::sort(ours.begin(), ours.end());
    if (ours.size() < 2) {
        failure = "this process plays to no JACK outputs";
        return false;
    }
    for (int c = 0; c < 2; ++c)
        if (jack_connect(client, ours[(size_t) c].c_str(), jack_port_name(inputs[c])) != 0) {
            failure = "could not connect to " + ours[(size_t) c];
            return false;
        }
    failure.clear();
    return true;
}

jack_nframes_t JackSampleCapture::now() const { return client != nullptr ? jack_frame_time(client) : 0; }

int JackSampleCapture::overrun(void* self)
{
    static_cast<JackSampleCapture*>(self)->xruns.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

void JackSampleCapture::portRenamed(jack_port_id_t port, const char*, const char*, void* self)
{
    auto& capture = *static_cast<JackSampleCapture*>(self);
    if (jack_port_by_id(capture.client, port) == capture.inputs[0])
        capture.settlingTold.fetch_add(1, std::memory_order_acq_rel);
}

// Registering a port instead, as this once did, crashed libjack now and then:
// a client's own list of its ports is changed by the registering thread and
// walked, unguarded, by the client's notification thread for the latency
// notification that every change of the graph (that registration too) brings.
int64_t JackSampleCapture::settledOverruns()
{
    if (client == nullptr)
        return overruns();
    // Bounded only so that a server gone away cannot hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The newest recorded cycle's lateness is found as the one after it
    // begins; two more recorded cycles have begun after it.
    const uint64_t recorded = cyclesWritten.load(std::memory_order_acquire);
    while (cyclesWritten.load(std::memory_order_acquire) < recorded + 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int asked = ++settlingAsked;
    if (jack_port_rename(client, inputs[0], jack_port_short_name(inputs[0])) != 0)
        return overruns();
    while (settlingTold.load(std::memory_order_acquire) < asked && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return overruns();
}

int JackSampleCapture::process(jack_nframes_t frames, void* self)
{
    auto& capture = *static_cast<JackSampleCapture*>(self);
    const auto* l = static_cast<const float*>(jack_port_get_buffer(capture.inputs[0], frames));
    const auto* r = static_cast<const float*>(jack_port_get_buffer(capture.inputs[1], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
        const size_t at = (size_t) ((capture.framesWritten + i) % kFrames);
        capture.left[at] = l[i];
        capture.right[at] = r[i];
    }
    const uint64_t n = capture.cyclesWritten.load(std::memory_order_relaxed);
    capture.cycles[n % kCycles] = Cycle{jack_last_frame_time(capture.client), capture.framesWritten, (int32_t) frames};
    capture.framesWritten += frames;
    capture.cyclesWritten.store(n + 1, std::memory_order_release);
    return 0;
}

bool JackSampleCapture::Take::clean(size_t from, size_t to) const
{
    const auto touches = [&](size_t a, size_t b) { return a < to && b > from; };
    return std::none_of(missed.begin(), missed.end(), [&](const auto& m) { return touches(m.first, m.first + 1); })
           && std::none_of(torn.begin(), torn.end(), [&](const auto& t) { return touches(t.first, t.second); });
}

JackSampleCapture::Take JackSampleCapture::since(jack_nframes_t from) const
{
    Take take;
    cyclejumps::Reader jumps;
    const uint64_t n = cyclesWritten.load(std::memory_order_acquire);
    const uint64_t oldest = n > kCycles / 2 ? n - kCycles / 2 : 0;
    // Sized once: a take grown frame by frame reallocates, and each large
    // block is a mapping of its own (the engine fixes the mmap threshold).
    size_t frames = 0;
    for (uint64_t k = oldest; k < n; ++k)
        if (notBefore(cycles[k % kCycles].start + (jack_nframes_t) cycles[k % kCycles].frames, from))
            frames += (size_t) cycles[k % kCycles].frames;
    take.left.reserve(frames);
    take.right.reserve(frames);
    for (uint64_t k = oldest; k < n; ++k) {
        const Cycle& c = cycles[k % kCycles];
        if (!notBefore(c.start + (jack_nframes_t) c.frames, from))
            continue;
        jumps.cycle(take.left.size(), c.start, c.frames);
        // The ring holds far more than half the cycle list, so these frames are still there.
        for (int32_t i = 0; i < c.frames; ++i) {
            if (!notBefore(c.start + (jack_nframes_t) i, from))
                continue;
            const size_t at = (size_t) ((c.at + (uint64_t) i) % kFrames);
            take.left.push_back(left[at]);
            take.right.push_back(right[at]);
        }
    }
    auto sorted = jumps.sorted();
    take.missed = std::move(sorted.missed);
    take.torn = std::move(sorted.torn);
    return take;
}

std::vector<QuietRun> quietRuns(const JackSampleCapture::Take& take, float quiet)
{
    std::vector<QuietRun> runs;
    int64_t run = 0;
    auto missed = take.missed.begin();
    auto torn = take.torn.begin();
    for (size_t i = 0; i < take.left.size(); ++i) {
        for (; missed != take.missed.end() && missed->first == i; ++missed)
            run += missed->second;
        while (torn != take.torn.end() && torn->second <= i)
            ++torn;
        const bool inTorn = torn != take.torn.end() && torn->first <= i;
        if (!inTorn && std::abs(take.left[i]) < quiet && std::abs(take.right[i]) < quiet) {
            ++run;
            continue;
        }
        if (run > 0)
            runs.push_back({i, run});
        run = 0;
    }
    for (; missed != take.missed.end(); ++missed)
        run += missed->second;
    if (run > 0)
        runs.push_back({take.left.size(), run});
    return runs;
}
