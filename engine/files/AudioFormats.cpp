#include "files/AudioFormats.h"
#include "files/Mpg123AudioFormat.h"
#include "files/SampleChunks.h"
#include "files/SndfileAudioFormat.h"
#include "files/VorbisAudioFormat.h"

namespace tessarine {

namespace {

// JUCE's WAV and AIFF readers convert 8, 16, 24 and 32-bit integers and
// 32-bit floats only. Any other sample size leaves the caller's buffer
// unwritten, and a frame larger than their read block is never advanced
// past (a decode that never ends), so such headers are refused.
bool samplesDecodable(const juce::AudioFormatReader& reader)
{
    if (reader.numChannels < 1 || reader.numChannels > kMaxFileChannels || !(reader.sampleRate > 0.0))
        return false;
    const unsigned int bits = reader.bitsPerSample;
    if (reader.usesFloatingPointData)
        return bits == 32;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

juce::AudioFormatReader* keepDecodable(juce::AudioFormatReader* reader, bool deleteStreamIfOpeningFails)
{
    if (reader == nullptr || samplesDecodable(*reader))
        return reader;
    if (!deleteStreamIfOpeningFails)
        reader->input = nullptr;
    delete reader;
    return nullptr;
}

juce::AudioFormatReader* refuse(juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (deleteStreamIfOpeningFails)
        delete source;
    return nullptr;
}

// Hands a JUCE reader only the format chunk and the samples (the source's
// own chunks must all fit in its bytes), and keeps the reader when it
// decodes those samples; the source belongs to the reader from then on.
template <typename Format, typename SamplesOnly>
juce::AudioFormatReader* readSamplesOnly(Format& format, SamplesOnly samplesOnly, juce::InputStream* source,
                                         bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;
    std::unique_ptr<SamplesOnlyStream> samples = samplesOnly(*source);
    if (samples == nullptr)
        return refuse(source, deleteStreamIfOpeningFails);
    SamplesOnlyStream& stream = *samples;
    // The format deletes the spliced stream when it cannot read it.
    juce::AudioFormatReader* reader = keepDecodable(format.Format::Base::createReaderFor(samples.release(), true), true);
    if (reader == nullptr)
        return refuse(source, deleteStreamIfOpeningFails);
    stream.ownSource();
    return reader;
}

class CheckedWavAudioFormat final : public juce::WavAudioFormat {
public:
    using Base = juce::WavAudioFormat;
    juce::AudioFormatReader* createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails) override
    {
        return readSamplesOnly(*this, wavSamplesOnly, source, deleteStreamIfOpeningFails);
    }
};

class CheckedAiffAudioFormat final : public juce::AiffAudioFormat {
public:
    using Base = juce::AiffAudioFormat;
    // An AIFF-C is read by the same reader whatever its name.
    bool canHandleFile(const juce::File& file) override { return Base::canHandleFile(file) || file.hasFileExtension("aifc"); }
    juce::AudioFormatReader* createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails) override
    {
        return readSamplesOnly(*this, aiffSamplesOnly, source, deleteStreamIfOpeningFails);
    }
};

} // namespace

void registerAudioFormats(juce::AudioFormatManager& formats)
{
    formats.registerFormat(new CheckedWavAudioFormat(), true);
    formats.registerFormat(new CheckedAiffAudioFormat(), false);
    formats.registerFormat(new VorbisAudioFormat(), false);
    formats.registerFormat(new Mpg123AudioFormat(), false);
    formats.registerFormat(new SndfileAudioFormat(), false);
}

} // namespace tessarine
