/*
 * Generates WAV files on disk for tests: the sine and ramp helpers each pass a per-sample function
 * to writeWav, which fills a buffer, replaces the target file and returns its path.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <string>

namespace tessarine::testing {

// Writes a WAV file of `frames` frames whose samples come from `sample(channel, frame)`.
inline juce::File writeWav(const juce::File& file, double rate, int channels, int frames,
                           const std::function<float(int, int)>& sample, int bits = 24)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(ch, i, sample(ch, i));
    // A JUCE file output stream appends to an existing file, so old contents must go first.
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, (unsigned) channels, bits, {}, 0));
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    // The writer's destructor completes the file as this returns, so callers can read it at once.
    return file;
}

inline juce::File writeSine(const juce::File& file, double rate, int channels, int frames, double hz, float amplitude = 0.5f)
{
    // Channels are identical; at 48000 Hz, a 1000 Hz sine first peaks at frame 12.
    return writeWav(file, rate, channels, frames, [=](int, int i) {
        return amplitude * (float) std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / rate);
    });
}

// A ramp 0, 1/frames, 2/frames, ... so every frame is identifiable.
inline juce::File writeRamp(const juce::File& file, double rate, int channels, int frames)
{
    // Four frames give 0, 0.25, 0.5, 0.75; 1 is never reached.
    return writeWav(file, rate, channels, frames, [=](int, int i) { return (float) i / (float) frames; }, 32);
}

inline juce::File testFolder()
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("engine-fixtures");
    folder.createDirectory();
    return folder;
}

} // namespace tessarine::testing
