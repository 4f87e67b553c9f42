// The desktop's own WAV reader (offline gain, waveform, render files).
#include "renders/WavFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tessarine::renders::WavView wav;
    if (tessarine::renders::parseWav({data, size}, wav))
        return 0;
    // Samples of at most a few seconds, so that the declared size cannot
    // make one input allocate the fuzzer's whole memory.
    if (wav.data.size() > (std::size_t(8) << 20))
        return 0;
    std::vector<float> samples;
    tessarine::renders::readWavSamples(wav, samples);
    return 0;
}
