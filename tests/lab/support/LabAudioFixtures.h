#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessarine::tests {

// Planar float frames with their rate, as the fixtures and the answers carry them.
struct TestAudio {
    std::vector<std::vector<float>> channels;
    int sampleRate = 0;
    int format = 0; // libsndfile subtype of a decoded file
    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// A sound file in memory; `subtype` is a libsndfile subtype (SF_FORMAT_PCM_16, ...).
std::vector<unsigned char> makeSoundFile(const TestAudio& audio, int subtype, int major = 0x010000 /* WAV */);
// The integer sample values of a PCM file exactly as stored (24-bit as int32 in 24 bits).
std::vector<std::vector<int32_t>> readPcmIntegers(const std::vector<unsigned char>& bytes, int* subtype, int* rate);
// A PCM WAV written from integer sample values (16- or 24-bit values as stored).
std::vector<unsigned char> makeIntegerWav(const std::vector<std::vector<int32_t>>& channels, int rate, int subtype);
TestAudio readSoundFile(const std::vector<unsigned char>& bytes);

TestAudio sineAudio(int rate, size_t frames, int channels, double frequency, double amplitude);
TestAudio constantAudio(int rate, size_t frames, int channels, float value);

std::string base64(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> unbase64(const std::string& text);

// A WAV fixture as the Base64 text the routes take.
std::string wavBase64(const TestAudio& audio, int subtype);

} // namespace tessarine::tests
