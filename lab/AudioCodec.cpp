/*
 * Turns encoded audio into planar float buffers, and such buffers into PCM WAV bytes or Base64
 * text. Both decoders open a libsndfile handle and then share readWholeFile, which enforces the
 * sample cap. Encoding runs from _encode_wav_base64 through encodeWav24 to encodeWav, with
 * wavBytes giving the size beforehand. Replacing non-finite samples and settling on two channels
 * are separate in-place steps that neither path runs itself, so a caller that needs them must call
 * them between decoding and encoding.
 */
#include "AudioCodec.h"

#include "Base64Strict.h"
#include "SndfileMemoryIo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sndfile.h>

namespace tessarine::calix {

namespace {

// unique_ptr skips its deleter for a null pointer, so a failed open never reaches sf_close.
struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// Reads every frame of an open file, within the sample cap.
AudioBuffer readWholeFile(SNDFILE* file, const SF_INFO& info, size_t maxSamples)
{
    AudioBuffer buffer;
    buffer.sampleRate = info.samplerate;
    if (info.channels <= 0)
        return buffer;
    const size_t channels = static_cast<size_t>(info.channels);
    buffer.channels.resize(channels);
    // A header may declare any length: reserve only what the cap allows.
    if (info.frames > 0 && static_cast<uint64_t>(info.frames) <= maxSamples / channels)
        for (auto& channel : buffer.channels)
            channel.reserve(static_cast<size_t>(info.frames));
    constexpr sf_count_t chunkFrames = 65536;
    std::vector<float> interleaved(static_cast<size_t>(chunkFrames) * channels);
    for (;;) {
        sf_count_t got = sf_readf_float(file, interleaved.data(), chunkFrames);
        if (got <= 0)
            break;
        // Checked before the chunk is appended, so the buffer never passes the cap whatever the
        // header declared. With the default cap, stereo may hold 268435456 / 2 = 134217728 frames.
        if (buffer.frameCount() + static_cast<size_t>(got) > maxSamples / channels)
            throw AudioDecodeError("The decoded audio is longer than the helper accepts (" + std::to_string(maxSamples)
                                   + " samples)");
        for (sf_count_t frame = 0; frame < got; ++frame)
            for (size_t channel = 0; channel < channels; ++channel)
                buffer.channels[channel].push_back(interleaved[static_cast<size_t>(frame) * channels + channel]);
    }
    // A read of zero frames can mean the end or a failure; only the error state tells them apart,
    // and without this check a broken file would pass as a shorter one.
    if (int error = sf_error(file); error != SF_ERR_NO_ERROR)
        throw AudioDecodeError(sf_strerror(file));
    return buffer;
}

// The size of the plain WAV of the buffer in a PCM subtype, known before it is written.
uint64_t wavBytes(const AudioBuffer& buffer, int pcmSubtype)
{
    const uint64_t width = pcmSubtype == SF_FORMAT_PCM_16 ? 2 : pcmSubtype == SF_FORMAT_PCM_32 ? 4
                           : pcmSubtype == SF_FORMAT_PCM_24 ? 3 : 1;
    // One second of 48 kHz stereo in 24 bits gives 44 + 48000 * 2 * 3 = 288044 bytes.
    return kWavHeaderBytes + uint64_t(buffer.frameCount()) * buffer.channelCount() * width;
}

} // namespace

AudioBuffer decodeAudioBytes(const std::vector<unsigned char>& bytes, size_t maxSamples)
{
    // The reader never writes, but the virtual I/O wants a mutable vector.
    auto& source = const_cast<std::vector<unsigned char>&>(bytes);
    // Declared before the handle so that it is destroyed after it: libsndfile keeps this pointer
    // until sf_close.
    SndfileMemory file{&source};
    SF_INFO info{};
    SndfileHandle handle(sf_open_virtual(sndfileMemoryIo(), SFM_READ, &info, &file));
    // With no handle to ask, a null argument fetches the text of the latest failed open.
    if (!handle)
        throw AudioDecodeError(sf_strerror(nullptr));
    return readWholeFile(handle.get(), info, maxSamples);
}

AudioBuffer decodeAudioDescriptor(int fd, size_t maxSamples)
{
    SF_INFO info{};
    // SF_FALSE makes sf_close leave the descriptor open, so it stays the caller's to close.
    SndfileHandle handle(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
    if (!handle)
        throw AudioDecodeError(sf_strerror(nullptr));
    return readWholeFile(handle.get(), info, maxSamples);
}

void replaceNonFiniteSamples(AudioBuffer& buffer)
{
    // Finite samples beyond full scale stay as they are; encodeWav clips them later.
    constexpr float largest = std::numeric_limits<float>::max();
    for (auto& channel : buffer.channels)
        for (float& sample : channel) {
            if (std::isnan(sample))
                sample = 0.0f;
            else if (std::isinf(sample))
                sample = sample > 0 ? largest : -largest;
        }
}

void keepTwoChannels(AudioBuffer& buffer)
{
    if (buffer.channels.size() == 1) {
        // Copying the channel doubles the sample count, so mono that passed the decoder's cap can
        // still fail here: 200000000 frames fit alone but would become 400000000 samples.
        if (buffer.frameCount() > kMaxDecodedSamples / 2)
            throw AudioDecodeError("The decoded audio is longer than the helper accepts (" + std::to_string(kMaxDecodedSamples)
                                   + " samples) in stereo");
        buffer.channels.push_back(buffer.channels.front());
    }
    else if (buffer.channels.size() > 2)
        buffer.channels.resize(2);
}

std::vector<unsigned char> encodeWav24(const AudioBuffer& buffer) { return encodeWav(buffer, SF_FORMAT_PCM_24); }

std::vector<unsigned char> encodeWav(const AudioBuffer& buffer, int pcmSubtype)
{
    std::vector<unsigned char> bytes;
    // Appending within the reserved size moves nothing; each reallocation would leave behind an
    // old copy of the audio that the later zeroBytes cannot reach.
    bytes.reserve(static_cast<size_t>(wavBytes(buffer, pcmSubtype)));
    SndfileMemory file{&bytes};
    SF_INFO info{};
    info.samplerate = buffer.sampleRate;
    info.channels = static_cast<int>(buffer.channelCount());
    info.format = SF_FORMAT_WAV | pcmSubtype;
    SndfileHandle handle(sf_open_virtual(sndfileMemoryIo(), SFM_WRITE, &info, &file));
    if (!handle)
        throw std::runtime_error(std::string("WAV encoding failed: ") + sf_strerror(nullptr));
    // Must be set before the first write. Without it, floats past full scale can wrap to the
    // opposite sign; with it, 1.5 becomes 8388607 in 24 bits.
    sf_command(handle.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const size_t channels = buffer.channelCount();
    const size_t frames = buffer.frameCount();
    constexpr size_t chunkFrames = 65536;
    std::vector<float> interleaved(chunkFrames * channels);
    for (size_t start = 0; start < frames; start += chunkFrames) {
        // The last chunk may be short: 100000 frames are written as 65536 and then 34464.
        size_t count = std::min(chunkFrames, frames - start);
        for (size_t frame = 0; frame < count; ++frame)
            for (size_t channel = 0; channel < channels; ++channel)
                interleaved[frame * channels + channel] = buffer.channels[channel][start + frame];
        if (sf_writef_float(handle.get(), interleaved.data(), static_cast<sf_count_t>(count))
            != static_cast<sf_count_t>(count))
            throw std::runtime_error(std::string("WAV encoding failed: ") + sf_strerror(handle.get()));
    }
    // Closing has to come before the return, because a destructor would run only after the result
    // had been formed.
    handle.reset(); // writes the final header sizes
    return bytes;
}

// The limit counts WAV bytes, not the Base64 text, which is a third longer. The longest 24-bit
// stereo that passes has 11184803 frames, or 67108862 bytes.
std::string _encode_wav_base64(const AudioBuffer& buffer)
{
    // Every answer's audio must reach the desktop, which takes at most 64 MiB:
    // larger audio is refused before a byte is encoded.
    if (wavBytes(buffer, SF_FORMAT_PCM_24) > kAnswerAudioLimit)
        throw AnswerAudioTooLarge("The prepared audio exceeds the 64 MiB desktop limit");
    std::vector<unsigned char> wav = encodeWav24(buffer);
    std::string text = encodeBase64(wav);
    zeroBytes(wav);
    return text;
}

} // namespace tessarine::calix
