#pragma once

#include "AudioBuffer.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tessarine::calix {

// The decoder refused the bytes; what() is libsndfile's own text.
struct AudioDecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The audio an answer would carry is over the desktop's 64 MiB limit.
struct AnswerAudioTooLarge : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Decoded samples (all channels) one request may hold: 1 GiB of floats, about
// 50 minutes of 44.1 kHz stereo. Compressed input can expand far beyond the
// 64 MiB it arrives in.
inline constexpr size_t kMaxDecodedSamples = size_t(1) << 28;
// The largest audio an answer carries: the desktop's 64 MiB limit.
inline constexpr uint64_t kAnswerAudioLimit = 67108864;
inline constexpr uint64_t kWavHeaderBytes = 44;

// Every format libsndfile reads, from memory, as float frames, channels and
// values exactly as decoded.
AudioBuffer decodeAudioBytes(const std::vector<unsigned char>& bytes, size_t maxSamples = kMaxDecodedSamples);

// The same from an open file (not closed here).
AudioBuffer decodeAudioDescriptor(int fd, size_t maxSamples = kMaxDecodedSamples);

// NaN becomes 0, infinities the largest finite float of the same sign.
void replaceNonFiniteSamples(AudioBuffer& buffer);

// Mono becomes two equal channels; more than two keep the first two.
void keepTwoChannels(AudioBuffer& buffer);

// A RIFF WAV file with 24-bit integer PCM at the buffer's rate and channel
// count; values beyond full scale saturate.
std::vector<unsigned char> encodeWav24(const AudioBuffer& buffer);
// The same with another libsndfile PCM subtype (SF_FORMAT_PCM_16, ...).
std::vector<unsigned char> encodeWav(const AudioBuffer& buffer, int pcmSubtype);

// `_encode_wav_base64`: the WAV above as standard Base64 text.
std::string _encode_wav_base64(const AudioBuffer& buffer);

} // namespace tessarine::calix
