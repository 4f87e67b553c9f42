/*
 * Changes the level of a WAV by decoding it whole to floats, passing them through the engine's
 * gain and rounding them back to the input's width. The input is checked and decoded before the
 * writer is opened, so an unusable one leaves the output path untouched. Failures are answered
 * with the step that failed and its cause.
 */
#include "RenderFiles.h"
#include "StoreFiles.h"
#include "WavFiles.h"

#include <tessarine_engine.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessarine::renders {

using storage::fail;

namespace {

// Reading divides by 2^(bits-1), writing multiplies by one less: the ends
// stay symmetric, so full-scale negative comes back one step smaller.
std::int32_t toInteger(float x, unsigned bits) {
    // NaN passes through clamp unchanged, and converting it to an integer is undefined, so it
    // becomes silence.
    if (std::isnan(x)) return 0;
    const double largest = double((std::int64_t(1) << (bits - 1)) - 1);
    // A gain that pushes samples past full scale clips here: at 16 bits 1.5 gives 32767, while 0.5
    // gives 16383.5 and so 16384.
    return std::int32_t(std::round(std::clamp(double(x), -1.0, 1.0) * largest));  // halves away from zero
}

// The engine's gain takes an int count; longer buffers go in slices.
void applyGain(std::vector<float>& samples, float gain) {
    for (std::size_t at = 0; at < samples.size();) {
        const std::size_t n = std::min<std::size_t>(samples.size() - at, std::numeric_limits<int>::max());
        tessarine_apply_gain(samples.data() + at, int(n), gain);
        at += n;
    }
}

}  // namespace

Result<std::string> process_wav_gain(const std::string& inputPath, const std::string& outputPath, float gain) {
    auto bytes = storage::read_whole_file(inputPath, std::numeric_limits<std::uint64_t>::max());
    if (!bytes) return fail("Failed to open WAV: " + bytes.error());
    WavView wav;
    if (auto failed = parseWav(bytes->span(), wav)) return fail("Failed to open WAV: " + *failed);
    if (wav.layout.format != WavSampleFormat::Integer) return fail("Expected PCM integer WAV, got Float");
    const unsigned bits = wav.layout.bitsPerSample;
    // These are the two widths PcmWavWriter::open accepts, so the layout can be passed on as it
    // is.
    if (bits != 16 && bits != 24)
        return fail("Expected 16-bit or 24-bit PCM WAV, got " + std::to_string(bits) + "-bit");
    const std::string width = std::to_string(bits) + "-bit";

    std::vector<float> samples;
    if (auto failed = readWavSamples(wav, samples)) return fail("Failed reading " + width + " WAV sample: " + *failed);
    applyGain(samples, gain);

    PcmWavWriter writer;
    if (auto failed = writer.open(outputPath, wav.layout)) return fail("Failed to create output WAV: " + *failed);
    // An early return drops the writer, whose destructor then removes the temporary file.
    for (float x : samples)
        if (auto failed = writer.write(toInteger(x, bits)))
            return fail("Failed writing " + width + " WAV sample: " + *failed);
    if (auto failed = writer.finish()) return fail("Failed finalizing WAV: " + *failed);
    return outputPath;
}

Result<std::string> process_audio_file(const std::string& inputPath, const std::string& outputPath,
                                       const std::string& operation, float amount) {
    if (operation == "gain") return process_wav_gain(inputPath, outputPath, amount);
    return fail("Unknown DSP operation: " + operation);
}

// Works on its own copy, so a caller that passes a named vector keeps its samples unchanged.
std::vector<float> process_audio_gain(std::vector<float> samples, float gain) {
    applyGain(samples, gain);
    return samples;
}

}  // namespace tessarine::renders
