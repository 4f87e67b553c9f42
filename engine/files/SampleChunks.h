#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tessarine {

// What JUCE's WAV and AIFF readers are given of an outside file: a header
// rebuilt from the one chunk that describes the samples ("fmt ", COMM) and
// the sample bytes themselves, read in place from the source. The metadata
// chunks (smpl, inst, bext, cue, LIST, MARK, INST, ...) never reach JUCE's
// parsers, which size allocations and loops by their claims.
class SamplesOnlyStream final : public juce::InputStream {
public:
    SamplesOnlyStream(juce::MemoryBlock header, juce::InputStream& source, juce::int64 samplesAt, juce::int64 samplesLength);

    // From now on the stream deletes the source with itself.
    void ownSource() { owned_.reset(&source_); }

    juce::int64 getTotalLength() override { return (juce::int64) header_.getSize() + samplesLength_; }
    bool isExhausted() override { return position_ >= getTotalLength(); }
    juce::int64 getPosition() override { return position_; }
    bool setPosition(juce::int64 position) override;
    int read(void* destination, int bytes) override;

private:
    juce::MemoryBlock header_;
    juce::InputStream& source_;
    std::unique_ptr<juce::InputStream> owned_;
    juce::int64 samplesAt_;
    juce::int64 samplesLength_;
    juce::int64 position_ = 0;
};

// The chunks of a WAV (RIFF or RF64) or an AIFF / AIFF-C from the source's
// position on, reduced to a SamplesOnlyStream; null when the bytes are no
// such file, when any chunk claims more bytes than the source holds, when a
// chunk the samples need is missing, or when the samples are of a kind
// JUCE's reader does not decode (the platform reader may take them then).
std::unique_ptr<SamplesOnlyStream> wavSamplesOnly(juce::InputStream& source);
std::unique_ptr<SamplesOnlyStream> aiffSamplesOnly(juce::InputStream& source);

} // namespace tessarine
