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

// Every format libsndfile reads, from memory, as float frames, channels and
// values exactly as decoded.
AudioBuffer decodeAudioBytes(const std::vector<unsigned char>& bytes);

// NaN becomes 0, infinities the largest finite float of the same sign.
void replaceNonFiniteSamples(AudioBuffer& buffer);

// Mono becomes two equal channels; more than two keep the first two.
void keepTwoChannels(AudioBuffer& buffer);

// A RIFF WAV file with 24-bit integer PCM at the buffer's rate and channel
// count; values beyond full scale saturate.
std::vector<unsigned char> encodeWav24(const AudioBuffer& buffer);

// `_encode_wav_base64`: the WAV above as standard Base64 text.
std::string _encode_wav_base64(const AudioBuffer& buffer);

} // namespace tessarine::calix
