/*
 * Turns planar samples into complete sound files held in memory and back again, through
 * libsndfile's virtual I/O, so nothing touches the disk. The writers interleave the channels frame
 * by frame, and the readers undo that by taking the index modulo the channel count. The integer
 * pair moves samples to and from the top bits of an int so that stored values survive exactly,
 * while the float pair leaves scaling to libsndfile. The Base64 helpers carry such bytes as text.
 */
#include "LabAudioFixtures.h"

#include "SndfileMemoryIo.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <sndfile.h>
#include <sodium.h>
#include <stdexcept>

namespace tessarine::tests {

using tessarine::calix::SndfileMemory;
using tessarine::calix::sndfileMemoryIo;

// The frame count comes from the first channel, so the others must be at least as long.
std::vector<unsigned char> makeSoundFile(const TestAudio& audio, int subtype, int major)
{
    std::vector<unsigned char> bytes;
    // The open file works on `bytes` through this pointer, so both must stay in place until
    // sf_close.
    SndfileMemory memory{&bytes};
    SF_INFO info{};
    info.samplerate = audio.sampleRate;
    info.channels = static_cast<int>(audio.channels.size());
    info.format = major | subtype;
    SNDFILE* file = sf_open_virtual(sndfileMemoryIo(), SFM_WRITE, &info, &memory);
    if (!file)
        throw std::runtime_error(sf_strerror(nullptr));
    std::vector<float> interleaved;
    for (size_t i = 0; i < audio.frames(); ++i)
        for (const auto& channel : audio.channels)
            interleaved.push_back(channel[i]);
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(audio.frames()));
    // Closing completes the header, so `bytes` is a whole file only from here on.
    sf_close(file);
    return bytes;
}

std::vector<unsigned char> makeIntegerWav(const std::vector<std::vector<int32_t>>& channels, int rate, int subtype)
{
    std::vector<unsigned char> bytes;
    SndfileMemory memory{&bytes};
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(channels.size());
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* file = sf_open_virtual(sndfileMemoryIo(), SFM_WRITE, &info, &memory);
    if (!file)
        throw std::runtime_error(sf_strerror(nullptr));
    // libsndfile's int calls use the full 32-bit range, so a narrower sample must sit in the top
    // bits: a 16-bit 1 goes in as 65536, a 24-bit -1 as -256.
    int shift = subtype == SF_FORMAT_PCM_24 ? 8 : 16;
    std::vector<int> interleaved;
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (const auto& channel : channels)
            interleaved.push_back(static_cast<int>(static_cast<uint32_t>(channel[i]) << shift));
    sf_writef_int(file, interleaved.data(), static_cast<sf_count_t>(channels[0].size()));
    sf_close(file);
    return bytes;
}

// The handle borrows `bytes` and `memory`, which the caller keeps alive until sf_close. `info`
// must arrive zeroed, as libsndfile expects when it reads a headed format.
static SNDFILE* openForRead(std::vector<unsigned char>& bytes, SndfileMemory& memory, SF_INFO& info)
{
    memory.bytes = &bytes;
    SNDFILE* file = sf_open_virtual(sndfileMemoryIo(), SFM_READ, &info, &memory);
    if (!file)
        throw std::runtime_error(sf_strerror(nullptr));
    return file;
}

std::vector<std::vector<int32_t>> readPcmIntegers(const std::vector<unsigned char>& source, int* subtype, int* rate)
{
    // A copy, because the memory view needs a vector that is not const.
    std::vector<unsigned char> bytes = source;
    SndfileMemory memory{&bytes};
    SF_INFO info{};
    SNDFILE* file = openForRead(bytes, memory, info);
    std::vector<int> interleaved(static_cast<size_t>(info.frames * info.channels));
    sf_readf_int(file, interleaved.data(), info.frames);
    sf_close(file);
    // Undoes the shift of makeIntegerWav: a 24-bit -1 is read as -256 and becomes -1 again. Other
    // subtypes keep the full int that libsndfile gives.
    int shift = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 8 : (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 ? 16 : 0;
    std::vector<std::vector<int32_t>> channels(static_cast<size_t>(info.channels));
    // In stereo, index 5 goes to channel 1 as its frame 2.
    for (size_t i = 0; i < interleaved.size(); ++i)
        channels[i % static_cast<size_t>(info.channels)].push_back(interleaved[i] >> shift);
    if (subtype)
        *subtype = info.format & SF_FORMAT_SUBMASK;
    if (rate)
        *rate = info.samplerate;
    return channels;
}

TestAudio readSoundFile(const std::vector<unsigned char>& source)
{
    std::vector<unsigned char> bytes = source;
    SndfileMemory memory{&bytes};
    SF_INFO info{};
    SNDFILE* file = openForRead(bytes, memory, info);
    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    TestAudio audio;
    audio.sampleRate = info.samplerate;
    audio.format = info.format & SF_FORMAT_SUBMASK;
    audio.channels.resize(static_cast<size_t>(info.channels));
    for (size_t i = 0; i < interleaved.size(); ++i)
        audio.channels[i % static_cast<size_t>(info.channels)].push_back(interleaved[i]);
    return audio;
}

TestAudio sineAudio(int rate, size_t frames, int channels, double frequency, double amplitude)
{
    TestAudio audio;
    audio.sampleRate = rate;
    audio.channels.assign(static_cast<size_t>(channels), std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        // The phase is computed from the index, so no rounding error builds up: 1000 Hz at 48000
        // reaches the full amplitude at i = 12.
        float value = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
        for (auto& channel : audio.channels)
            channel[i] = value;
    }
    return audio;
}

TestAudio constantAudio(int rate, size_t frames, int channels, float value)
{
    TestAudio audio;
    audio.sampleRate = rate;
    audio.channels.assign(static_cast<size_t>(channels), std::vector<float>(frames, value));
    return audio;
}

std::string base64(const std::vector<unsigned char>& bytes)
{
    // The length includes a closing zero, cut off below: 3 bytes need 5 here and leave 4
    // characters.
    size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(size, '\0');
    sodium_bin2base64(text.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(size - 1);
    return text;
}

std::vector<unsigned char> unbase64(const std::string& text)
{
    // Decoding never yields more bytes than there are characters, so the text's size is room
    // enough.
    std::vector<unsigned char> bytes(text.size());
    size_t length = 0;
    // With no characters to ignore and no end pointer, stray or trailing characters, even a line
    // break, make this fail.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL)
        != 0)
        throw std::runtime_error("answer is not Base64");
    bytes.resize(length);
    return bytes;
}

std::string wavBase64(const TestAudio& audio, int subtype) { return base64(makeSoundFile(audio, subtype)); }

} // namespace tessarine::tests
