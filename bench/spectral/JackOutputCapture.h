#pragma once

// Hears what this process sends to the JACK server: a second client whose
// inputs are connected to this process's own output ports, recording per
// cycle where the first and last audible samples lay. Times are JACK frame
// times, so a command's start and the sound it changed share one clock.
// The server cannot say which client belongs to which process, so the
// capture starts just before the engine opens its device and listens to the
// one client that appeared since.

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class JackOutputCapture {
public:
    struct Cycle {
        jack_nframes_t start = 0; // frame time of the cycle's first sample
        int32_t frames = 0;
        int32_t firstLoud = -1; // -1: the whole cycle was quiet
        int32_t lastLoud = -1;
    };

    JackOutputCapture();
    ~JackOutputCapture();
    JackOutputCapture(const JackOutputCapture&) = delete;
    JackOutputCapture& operator=(const JackOutputCapture&) = delete;

    // Connects to the outputs of the client that appeared since construction;
    // false (and error() says why) when there is not exactly one.
    bool listen();
    // Empty when the capture is listening to this process's outputs, else why not.
    const std::string& error() const { return failure; }
    jack_nframes_t now() const;
    double rate() const { return sampleRate; }
    // The cycles recorded since `from` (frame time), oldest first.
    std::vector<Cycle> cyclesSince(jack_nframes_t from) const;

private:
    static int process(jack_nframes_t frames, void* self);
    std::vector<std::string> outputPorts() const;

    static constexpr size_t kCycles = size_t(1) << 15;
    jack_client_t* client = nullptr;
    jack_port_t* inputs[2] = {nullptr, nullptr};
    double sampleRate = 0.0;
    std::string failure = "not listening yet";
    std::vector<std::string> earlierOwners;
    std::vector<Cycle> ring = std::vector<Cycle>(kCycles);
    std::atomic<uint64_t> written{0};
};

struct OutputGap {
    double silenceMs = 0.0; // longest quiet run that ended after the command
    double heardMs = 0.0;   // command start to the first sample of the changed sound
};

// The gap a command made: silence is the longest run of at least
// `minimumQuiet` quiet samples that ends after `commandStart`; the changed sound is
// heard from the end of that run, or, when nothing went quiet, from the first
// cycle that began after the command returned.
std::optional<OutputGap> measureGap(const std::vector<JackOutputCapture::Cycle>& cycles, jack_nframes_t commandStart,
                                    jack_nframes_t commandEnd, double rate, int minimumQuiet = 64);
