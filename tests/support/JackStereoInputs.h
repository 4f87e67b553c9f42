#pragma once

// A JACK client with two audio inputs, "in_1" and "in_2", for the captures
// that tests and benchmarks connect to the engine's outputs.

#include <jack/jack.h>

#include <string>

struct JackStereoInputs {
    jack_client_t* client = nullptr;
    jack_port_t* inputs[2] = {nullptr, nullptr};
    double sampleRate = 0.0;
};

// Opens and activates the client; `callbacks` (the opened client and ports)
// takes them and sets its callbacks before activation, since the process
// callback can run before this returns. Empty when it runs, else why not.
template <typename Callbacks>
std::string openJackStereoInputs(const char* name, JackStereoInputs& opened, Callbacks&& callbacks)
{
    jack_status_t status{};
    opened.client = jack_client_open(name, JackNoStartServer, &status);
    if (opened.client == nullptr)
        return "no JACK server";
    opened.sampleRate = (double) jack_get_sample_rate(opened.client);
    for (int c = 0; c < 2; ++c)
        opened.inputs[c] = jack_port_register(opened.client, c == 0 ? "in_1" : "in_2", JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsInput, 0);
    callbacks(static_cast<const JackStereoInputs&>(opened));
    if (opened.inputs[0] == nullptr || opened.inputs[1] == nullptr || jack_activate(opened.client) != 0)
        return "the capture client could not start";
    return {};
}
