#include "AudioDecoding.h"

namespace tessarine {

std::unique_ptr<juce::AudioFormatReader> makeMemoryReader(juce::AudioFormatManager& formats, const uint8_t* data, size_t length)
{
    auto stream = std::make_unique<juce::MemoryInputStream>(data, length, false);
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(std::move(stream)));
}

std::unique_ptr<juce::AudioBuffer<float>> readFrames(juce::AudioFormatReader& reader, juce::int64 start, int count)
{
    const int channels = (int) reader.numChannels;
    auto buffer = std::make_unique<juce::AudioBuffer<float>>(channels, count);
    buffer->clear();
    if (!reader.read(buffer.get(), 0, count, start, true, true))
        return nullptr;
    return buffer;
}

} // namespace tessarine
