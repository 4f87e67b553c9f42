// The engine's decoders over bytes in memory (samples the desktop caches from
// downloads and workspaces): every format the engine's format manager knows.
#include "AudioDecoding.h"

#include <algorithm>

namespace {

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
    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > 64)
        return 0;
    // The first frames only: how much a header may claim is bounded by the
    // engine's callers, not by the decoder under test here.
    const int frames = (int) std::min<juce::int64>(reader->lengthInSamples, 1 << 16);
    if (frames > 0)
        tessarine::readFrames(*reader, 0, frames);
    return 0;
}
