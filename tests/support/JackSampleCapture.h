#pragma once

// Records what this process sends to the JACK server, for device tests and
// benchmarks alike: a second client whose inputs are connected to the outputs
// of this process's other client (the engine's device), found through the
// process's own sockets so that engines of other processes on the same server
// are never heard. Times are JACK frame times, so a command and the sound it
// started share one clock. The server's over-runs (some client on it was
// late) are counted.

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class JackSampleCapture {
public:
    struct Take {
        std::vector<float> left;
        std::vector<float> right;
        // Cycles this client did not run (the server skipped it): where in
        // the take they would start, and how many frames.
        std::vector<std::pair<size_t, int64_t>> missed;
        // Spans [from, to) of the take recorded late (CycleJumps.h): no frame
        // was lost, but what they hold is not what the device was given.
        std::vector<std::pair<size_t, size_t>> torn;

        // Whether [from, to) holds no missed cycle and no torn frame.
        bool clean(size_t from, size_t to) const;
    };

    JackSampleCapture();
    ~JackSampleCapture();
    JackSampleCapture(const JackSampleCapture&) = delete;
    JackSampleCapture& operator=(const JackSampleCapture&) = delete;

    // Connects to this process's other client's first two outputs; false
    // (and error() says why) when there is none.
    bool listen();
    const std::string& error() const { return failure; }
    double rate() const { return sampleRate; }
    jack_nframes_t now() const;
    int64_t overruns() const { return xruns.load(std::memory_order_acquire); }
    // The over-runs once the server has told this client of every one it saw
    // so far. It finds a late cycle when a later one begins and tells of it
    // by a notification that can come after a take is read: the capture lets
    // two cycles pass, then asks for a notification of its own (its first
    // port renamed to its own name), which the server sends after those.
    int64_t settledOverruns();
    // The frames recorded from frame time `from` on (up to the newest cycle).
    Take since(jack_nframes_t from) const;

private:
    static int process(jack_nframes_t frames, void* self);
    static int overrun(void* self);
    static void portRenamed(jack_port_id_t port, const char* oldName, const char* newName, void* self);

    static constexpr size_t kFrames = size_t(1) << 21; // 43 s at 48 kHz
    static constexpr size_t kCycles = size_t(1) << 13;
    struct Cycle {
        jack_nframes_t start = 0;
        uint64_t at = 0; // index of its first frame in the rings
        int32_t frames = 0;
    };

    jack_client_t* client = nullptr;
    jack_port_t* inputs[2] = {nullptr, nullptr};
    double sampleRate = 0.0;
    std::string failure = "not listening yet";
    std::vector<float> left = std::vector<float>(kFrames);
    std::vector<float> right = std::vector<float>(kFrames);
    std::vector<Cycle> cycles = std::vector<Cycle>(kCycles);
    uint64_t framesWritten = 0; // the JACK thread's own count
    std::atomic<uint64_t> cyclesWritten{0};
    std::atomic<int64_t> xruns{0};
    // The settling renames asked for, and those the server told of.
    int settlingAsked = 0;
    std::atomic<int> settlingTold{0};
};

// A run of frames quiet on both channels as device tests read a take: a
// missed cycle counts as quiet (the device had nothing of it either) and a
// torn frame ends the run.
struct QuietRun {
    size_t end = 0;     // the loud or torn frame after it, or the take's size
    int64_t frames = 0; // missed frames included
};

// Every quiet run of the take, in order; `quiet` bounds a quiet sample's magnitude.
std::vector<QuietRun> quietRuns(const JackSampleCapture::Take& take, float quiet = 1e-4f);
