// The helper decodes every audio format libsndfile reads from request bytes.
#include "AudioCodec.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<unsigned char> bytes(data, data + size);
    try {
        // A small cap keeps one input's audio within the fuzzer's memory limit.
        tessarine::calix::AudioBuffer audio = tessarine::calix::decodeAudioBytes(bytes, std::size_t(1) << 22);
        tessarine::calix::replaceNonFiniteSamples(audio);
        tessarine::calix::keepTwoChannels(audio);
    } catch (const std::exception&) {
        // Refused bytes are an answer, not a fault.
    }
    return 0;
}
