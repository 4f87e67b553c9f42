#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

// A 440 Hz sine at amplitude 0.1 on every output channel.
class TessarineTestTone final : public juce::AudioIODeviceCallback {
public:
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numFrames,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override {}

private:
    double sampleRate = 44100.0;
    double phase = 0.0;
};

namespace tessarine {

// The same rule the engine uses: an open device with active outputs.
bool openDefaultOutput(juce::AudioDeviceManager& manager);

int testAudio();
int playWavBlocking(const char* path);

} // namespace tessarine
