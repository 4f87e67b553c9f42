#include "WavWriting.h"

namespace tessarine {

WavWriteResult writeWav24(const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    file.deleteFile();
    // Never append to a file that could not be removed: open, then truncate.
    auto stream = std::make_unique<juce::FileOutputStream>(file, 32768);
    if (!stream->openedOk() || !stream->getStatus().wasOk() || !stream->setPosition(0) || !stream->truncate().wasOk())
        return WavWriteResult::cannotOpen;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return WavWriteResult::noWriter;
    stream.release(); // the writer owns the stream now
    const bool written = writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    writer.reset();
    return written ? WavWriteResult::written : WavWriteResult::writeFailed;
}

} // namespace tessarine
