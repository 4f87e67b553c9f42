/*
 * Records, for each JACK cycle, where the audible samples began and ended, and works out from
 * those records how long the sound stopped around a command. The constructor opens the client and
 * notes which clients already have outputs; listen() must come after the engine has opened its
 * device, as it connects to the newcomer. JACK's thread then fills a ring through process(),
 * cyclesSince() copies recent entries out of it, and measureGap() needs only that copy.
 */
#include "JackOutputCapture.h"

#include "support/CycleJumps.h"
#include "support/JackStereoInputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// An amplitude of 1e-4 is -80 dB relative to full scale.
constexpr float kQuiet = 1e-4f;

// Frame times wrap at 32 bits, so the difference is read as signed: 5 against 0xFFFFFFFB gives 10,
// which is later. This holds while the two times lie less than 2^31 frames apart, about 12 hours
// at 48 kHz.
bool notBefore(jack_nframes_t a, jack_nframes_t b) { return (int32_t) (a - b) >= 0; }

std::string owner(const std::string& port) { return port.substr(0, port.find(':')); }

} // namespace

JackOutputCapture::JackOutputCapture()
{
    JackStereoInputs opened;
    // The fields are set before the callback is registered because process() reads them through
    // `this`.
    const std::string why = openJackStereoInputs("tessarine-bench-capture", opened, [this](const JackStereoInputs& o) {
        client = o.client;
        inputs[0] = o.inputs[0];
        inputs[1] = o.inputs[1];
        sampleRate = o.sampleRate;
        jack_set_process_callback(o.client, &JackOutputCapture::process, this);
    });
    client = opened.client;
    if (!why.empty()) {
        failure = why;
        return;
    }
    for (const auto& port : outputPorts())
        earlierOwners.push_back(owner(port));
}

std::vector<std::string> JackOutputCapture::outputPorts() const
{
    std::vector<std::string> names;
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
        for (const char** p = ports; *p != nullptr; ++p)
            names.emplace_back(*p);
        jack_free(ports);
    }
    // listen() takes the first two names in this order as left and right.
    std::sort(names.begin(), names.end());
    return names;
}

bool JackOutputCapture::listen()
{
    if (client == nullptr || inputs[0] == nullptr)
        return false;
    std::vector<std::string> fresh;
    std::string newOwner;
    for (const auto& port : outputPorts()) {
        const std::string name = owner(port);
        if (std::find(earlierOwners.begin(), earlierOwners.end(), name) != earlierOwners.end())
            continue;
        if (!newOwner.empty() && name != newOwner) {
            failure = "two JACK clients appeared while the engine started";
            return false;
        }
        newOwner = name;
        fresh.push_back(port);
    }
    if (fresh.size() < 2) {
        failure = "this process plays to no JACK outputs";
        return false;
    }
    for (int c = 0; c < 2; ++c) {
        if (jack_connect(client, fresh[(size_t) c].c_str(), jack_port_name(inputs[c])) != 0) {
            failure = "could not connect to " + fresh[(size_t) c];
            return false;
        }
    }
    failure.clear();
    return true;
}

JackOutputCapture::~JackOutputCapture()
{
    if (client != nullptr) {
        // Callbacks have to stop before the members they write to are destroyed.
        jack_deactivate(client);
        jack_client_close(client);
    }
}

jack_nframes_t JackOutputCapture::now() const { return client != nullptr ? jack_frame_time(client) : 0; }

// Runs on JACK's realtime thread, so it neither locks nor allocates.
int JackOutputCapture::process(jack_nframes_t frames, void* self)
{
    auto& capture = *static_cast<JackOutputCapture*>(self);
    const auto* left = static_cast<const float*>(jack_port_get_buffer(capture.inputs[0], frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(capture.inputs[1], frames));
    Cycle cycle;
    cycle.start = jack_last_frame_time(capture.client);
    cycle.frames = (int32_t) frames;
    for (jack_nframes_t i = 0; i < frames; ++i) {
        if (std::fabs(left[i]) > kQuiet || std::fabs(right[i]) > kQuiet) {
            if (cycle.firstLoud < 0)
                cycle.firstLoud = (int32_t) i;
            cycle.lastLoud = (int32_t) i;
        }
    }
    const uint64_t n = capture.written.load(std::memory_order_relaxed);
    capture.ring[n % kCycles] = cycle;
    // The release store publishes the entry written just before it; the acquire load in
    // cyclesSince() pairs with it.
    capture.written.store(n + 1, std::memory_order_release);
    return 0;
}

std::vector<JackOutputCapture::Cycle> JackOutputCapture::cyclesSince(jack_nframes_t from) const
{
    const uint64_t n = written.load(std::memory_order_acquire);
    // Reads at most the newest half of the ring, so the writer has 16384 more cycles to go before
    // it reaches the oldest entry being copied. With n = 20000, reading starts at 3616.
    const uint64_t first = n > kCycles / 2 ? n - kCycles / 2 : 0;
    std::vector<Cycle> out;
    for (uint64_t i = first; i < n; ++i) {
        const Cycle& c = ring[i % kCycles];
        if (notBefore(c.start + (jack_nframes_t) c.frames, from))
            out.push_back(c);
    }
    return out;
}

std::optional<OutputGap> measureGap(const std::vector<JackOutputCapture::Cycle>& cycles, jack_nframes_t commandStart,
                                    jack_nframes_t commandEnd, double rate, int minimumQuiet)
{
    if (cycles.empty() || !(rate > 0.0))
        return std::nullopt;
    // Cycles recorded late say nothing of what the device played: a quiet run ends there.
    std::vector<bool> torn(cycles.size(), false);
    {
        cyclejumps::Reader jumps;
        std::vector<size_t> at(cycles.size(), 0);
        for (size_t i = 0; i < cycles.size(); ++i) {
            // Positions count recorded samples without gaps, whereas `start` may jump; the torn
            // ranges are compared in these positions.
            at[i] = i == 0 ? 0 : at[i - 1] + (size_t) cycles[i - 1].frames;
            jumps.cycle(at[i], cycles[i].start, cycles[i].frames);
        }
        for (const auto& [from, to] : jumps.sorted().torn)
            for (size_t i = 0; i < cycles.size(); ++i)
                torn[i] = torn[i] || (at[i] < to && at[i] + (size_t) cycles[i].frames > from);
    }
    jack_nframes_t quietFrom = cycles.front().start;
    int64_t longest = 0;
    jack_nframes_t longestEnd = 0;
    std::optional<jack_nframes_t> firstAfterCommand;
    for (size_t i = 0; i < cycles.size(); ++i) {
        const auto& c = cycles[i];
        if (!firstAfterCommand && notBefore(c.start, commandEnd))
            firstAfterCommand = c.start;
        if (torn[i]) {
            // A torn cycle breaks the run, and counting starts afresh after it.
            quietFrom = c.start + (jack_nframes_t) c.frames;
            continue;
        }
        // A wholly quiet cycle leaves `quietFrom` alone, so a run can span many cycles.
        if (c.firstLoud < 0)
            continue;
        const jack_nframes_t loud = c.start + (jack_nframes_t) c.firstLoud;
        // With 256-frame cycles from time 0, a last loud sample at 99 sets `quietFrom` to 100. If
        // the next cycle is quiet and the third has firstLoud 44, `loud` is 556 and the run 456
        // samples, 9.5 ms at 48 kHz.
        const int64_t run = (int32_t) (loud - quietFrom);
        if (run >= minimumQuiet && run > longest && notBefore(loud, commandStart)) {
            longest = run;
            longestEnd = loud;
        }
        quietFrom = c.start + (jack_nframes_t) c.lastLoud + 1;
    }
    if (longest > 0)
        return OutputGap{1000.0 * (double) longest / rate, 1000.0 * (double) (int32_t) (longestEnd - commandStart) / rate};
    // Without a long enough run, a cycle that began after the command returned is needed to say
    // when the change was heard.
    if (!firstAfterCommand)
        return std::nullopt;
    return OutputGap{0.0, 1000.0 * (double) (int32_t) (*firstAfterCommand - commandStart) / rate};
}
