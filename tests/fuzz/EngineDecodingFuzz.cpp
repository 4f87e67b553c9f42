// The engine's decoders over bytes in memory (samples the desktop caches from
// downloads and workspaces): every format the engine's format manager knows,
// each header free to claim what it likes.
#include "files/AudioDecoding.h"

namespace {

// Below the run's malloc limit, so that a decode refused by its budget is
// told apart from an allocation that escapes it.
constexpr size_t kFuzzDecodeBudget = size_t(256) << 20;

juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager manager;
    if (manager.getNumKnownFormats() == 0)
        tessarine::registerAudioFormats(manager);
    return manager;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto reader = tessarine::makeMemoryReader(formats(), data, size);
    if (reader != nullptr)
        tessarine::decodeAudio(*reader, 0, kFuzzDecodeBudget);
    return 0;
}
