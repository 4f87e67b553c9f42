#include "spectral/VrennPitchKeeping.h"

namespace tessarine {

// The offline pitch-keeping stretcher of the rack is not in this build yet;
// until it is, the pitch-keeping Vrenn mode reports a failure.
bool vrennStretchKeepingPitch(const juce::AudioBuffer<float>&, juce::AudioBuffer<float>&, double, double)
{
    return false;
}

} // namespace tessarine
