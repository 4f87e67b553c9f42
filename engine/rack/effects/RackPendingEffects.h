#pragma once

// The cepstral formant filter, the Veerix shifter and the Space convolution.
// Until they are built these hold no state, their stages pass audio through,
// and their set-ups at a timeline start configure nothing.

struct CepstralFilterState {
    double sampleRate = 44100.0;
};

struct VeerixState {};
struct SpaceState {};

// Built on the control thread before a timeline start takes the device's
// callback lock, then swapped into the processor under it; whatever the
// processor held before comes back here and is released after the lock.
struct VeerixSetup {
    bool configure = false;
};
struct SpaceSetup {
    bool configure = false;
};
