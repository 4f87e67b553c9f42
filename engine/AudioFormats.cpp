#include "AudioFormats.h"
#include "Mpg123AudioFormat.h"

namespace tessarine {

namespace {

constexpr int chunkId(const char (&name)[5])
{
    return (int) ((unsigned) (unsigned char) name[0] | ((unsigned) (unsigned char) name[1] << 8)
                  | ((unsigned) (unsigned char) name[2] << 16) | ((unsigned) (unsigned char) name[3] << 24));
}

// JUCE's WAV reader builds a channel layout from every "fmt " chunk while it
// opens the file, so their channel counts are checked first. The walk follows
// the same chain of chunks (an RF64 data chunk sized by its ds64 chunk) and
// goes on where JUCE would stop, which can only refuse more.
bool wavChannelCountsFit(juce::InputStream& in)
{
    const juce::int64 start = in.getPosition();
    const juce::int64 total = in.getTotalLength();
    const int riff = in.readInt();
    in.readInt();
    if ((riff != chunkId("RIFF") && riff != chunkId("RF64")) || in.readInt() != chunkId("WAVE"))
        return true; // not a WAV: JUCE's reader refuses it by itself
    juce::int64 rf64DataLength = 0;
    for (juce::int64 at = start + 12; total < 0 || at + 8 <= total;) {
        in.setPosition(at);
        const int type = in.readInt();
        const auto length = (juce::int64) (juce::uint32) in.readInt();
        if (in.isExhausted())
            break;
        if (type == chunkId("ds64") && riff == chunkId("RF64") && length >= 28) {
            in.readInt64();
            rf64DataLength = in.readInt64();
        } else if (type == chunkId("fmt ") && length >= 4) {
            in.readShort();
            if ((juce::uint16) in.readShort() > kMaxFileChannels)
                return false;
        }
        const juce::int64 size = type == chunkId("data") && riff == chunkId("RF64") && rf64DataLength > 0 ? rf64DataLength : length;
        at += 8 + size + (size & 1);
    }
    return true;
}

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

class CheckedWavAudioFormat final : public juce::WavAudioFormat {
public:
    juce::AudioFormatReader* createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails) override
    {
        if (source == nullptr)
            return nullptr;
        const juce::int64 start = source->getPosition();
        const bool fits = wavChannelCountsFit(*source);
        source->setPosition(start);
        if (!fits)
            return refuse(source, deleteStreamIfOpeningFails);
        auto* reader = juce::WavAudioFormat::createReaderFor(source, deleteStreamIfOpeningFails);
        // A WAV that wraps Ogg Vorbis comes back as the Ogg reader.
        if (reader != nullptr && reader->getFormatName() != getFormatName())
            return reader;
        return keepDecodable(reader, deleteStreamIfOpeningFails);
    }
};

class CheckedAiffAudioFormat final : public juce::AiffAudioFormat {
public:
    juce::AudioFormatReader* createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails) override
    {
        return keepDecodable(juce::AiffAudioFormat::createReaderFor(source, deleteStreamIfOpeningFails),
                             deleteStreamIfOpeningFails);
    }
};

} // namespace

void registerAudioFormats(juce::AudioFormatManager& formats)
{
    formats.registerFormat(new CheckedWavAudioFormat(), true);
    formats.registerFormat(new CheckedAiffAudioFormat(), false);
    formats.registerFormat(new juce::FlacAudioFormat(), false);
    formats.registerFormat(new juce::OggVorbisAudioFormat(), false);
    formats.registerFormat(new Mpg123AudioFormat(), false);
}

} // namespace tessarine
