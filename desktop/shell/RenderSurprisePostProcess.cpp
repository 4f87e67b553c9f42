/*
 * Applies the Vrenn/Ombra effect to a cached engine sample or to a WAV file on disk. The file
 * route loads the bytes as a temporary engine sample, runs the cached route on it, exports the
 * result beside the original and renames it into place. Functions answer nullopt for success and a
 * message otherwise, and every exit after the temporary sample exists unloads it.
 */
#include "shell/RenderSurprisePostProcess.h"

#include "tessarine_engine.h"
#include "unicode_text/UnicodeText.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

namespace tessarine::shell {

namespace {

namespace fs = std::filesystem;

bool isPositive(float amount) { return amount > 0.0f; }  // NaN is not

// NaN is handled apart because its comparisons are all false and clamp would return it unchanged.
// Otherwise -3 becomes 0 and 250 becomes 100.
float clampAmount(float amount) { return std::isnan(amount) ? 0.0f : std::clamp(amount, 0.0f, 100.0f); }

std::string cacheFailure(int status)
{
    switch (status) {
    case -1: return "No rendered output path was supplied";
    case -2: return "Persistent audio engine is not initialised";
    case -3: return "Rendered output file does not exist";
    case -4: return "JUCE could not read the rendered output file";
    case -5: return "Rendered output contains invalid channel or sample data";
    case -6: return "JUCE failed while loading the rendered output";
    case -7: return "Rendered output has an invalid sample rate";
    default: return "Unknown rendered output cache error: " + std::to_string(status);
    }
}

// The memory cache's codes in the terms of the file cache: bytes that decode
// to nothing are an unreadable file, and every later code is one higher.
int fileCodeOfMemoryCache(int status) { return status <= -3 ? status - 1 : status; }

std::string exportFailure(int status)
{
    switch (status) {
    case -1: return "Vrenn/Ombra output path was not provided";
    case -2: return "Vrenn/Ombra rendered sample was not found";
    case -3: return "Vrenn/Ombra rendered sample has no audio buffer";
    case -4: return "Vrenn/Ombra rendered sample has an invalid sample rate";
    case -5: return "Could not open the Vrenn/Ombra output WAV";
    case -6: return "Could not create the Vrenn/Ombra WAV writer";
    case -7: return "Could not write the Vrenn/Ombra output WAV";
    default: return "Unknown Vrenn/Ombra export error: " + std::to_string(status);
    }
}

// Stays in the target's directory, so the later rename does not cross file systems. The random
// number keeps parallel runs on one target apart: "kick.wav" becomes
// ".kick.wav.vrenn-ombra-123.tmp" for 123.
fs::path siblingTemporary(const fs::path& target)
{
    std::random_device device;
    std::string name(1, '.');
    name.append(target.filename().string()).append(".vrenn-ombra-").append(std::to_string(device())).append(".tmp");
    return target.parent_path() / name;
}

}  // namespace

// Surrounding white space is ignored, so " w " counts; any other text means pitch is not kept.
bool vrenn_mode_keeps_pitch(std::string_view vrennMode)
{
    const std::string mode = text::trim_unicode_white_space(vrennMode);
    return mode == "w" || mode == "W";
}

std::optional<std::string> apply_native_render_surprise_to_cache(int sampleId, float ombraAmount, float vrennAmount,
                                                                 std::string_view vrennMode, int carvexFxOrder)
{
    // With neither amount above zero there is nothing to apply, and the engine is not called. When
    // just one is positive, the other is clamped to 0.
    if (!isPositive(ombraAmount) && !isPositive(vrennAmount))
        return std::nullopt;
    // The mode and order are reduced to 0 or 1 for the C interface; an order of 2, for example, is
    // passed as 0.
    const int status = tessarine_engine_apply_render_surprise(sampleId, clampAmount(ombraAmount),
                                                              clampAmount(vrennAmount),
                                                              vrenn_mode_keeps_pitch(vrennMode) ? 1 : 0,
                                                              carvexFxOrder == 1 ? 1 : 0);
    switch (status) {
    case 0: return std::nullopt;
    case -2: return "Rendered sample was not found before Vrenn/Ombra processing";
    case -3: return "Rendered sample has no audio buffer for Vrenn/Ombra processing";
    case -4: return "Rendered sample has an invalid sample rate for Vrenn/Ombra processing";
    case -5: return "Native Vrenn/Ombra processing failed";
    default: return "Unknown native Vrenn/Ombra error: " + std::to_string(status);
    }
}

std::optional<std::string> apply_native_render_surprise_to_file(std::string_view wavPath, float ombraAmount,
                                                                float vrennAmount, std::string_view vrennMode,
                                                                int carvexFxOrder)
{
    // Comes before the path checks, so an effect that is off succeeds even with an empty or
    // missing path.
    if (!isPositive(ombraAmount) && !isPositive(vrennAmount))
        return std::nullopt;
    if (wavPath.find('\0') != std::string_view::npos)
        return "Rendered output path contains an invalid null byte";
    if (wavPath.empty())
        return cacheFailure(-1);
    const fs::path path{std::string(wavPath)};
    std::error_code error;
    // The error_code form does not throw; a path that cannot be examined counts as missing.
    if (!fs::is_regular_file(path, error))
        return cacheFailure(-3);

    // A fresh sample from the file's bytes: the path-keyed cache could hand
    // back an earlier file at this path, or a sample the page still uses.
    std::vector<uint8_t> bytes;
    // Audio read from a file is wiped before its memory is released.
    struct Wipe {
        // Declared after the vector it refers to, so it is destroyed first, while the buffer still
        // exists. It runs on every return below.
        std::vector<uint8_t>& bytes;
        ~Wipe() { sodium_memzero(bytes.data(), bytes.size()); }
    } wipe{bytes};
    {
        // The block closes the input stream before the file is replaced by the rename.
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return cacheFailure(-4);
        // Sized once, so no growing copy is left behind unwiped.
        const auto size = fs::file_size(path, error);
        if (error)
            return cacheFailure(-4);
        bytes.resize(static_cast<std::size_t>(size));
        // A file that shrank after its size was taken gives a short read, which counts as
        // unreadable.
        if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
            return cacheFailure(-4);
    }
    const int working = tessarine_engine_cache_wav_memory(bytes.data(), bytes.size());
    // Ids start at 1. Of the failures, -1 and -3 both read as an unreadable file (-4), -2 is kept,
    // and -6 becomes -7, the invalid sample rate.
    if (working < 1)
        return cacheFailure(working == -1 ? -4 : fileCodeOfMemoryCache(working));

    if (auto failure = apply_native_render_surprise_to_cache(working, ombraAmount, vrennAmount, vrennMode,
                                                             carvexFxOrder)) {
        tessarine_engine_unload_cached(working);
        return failure;
    }

    // Written beside the original and renamed over it, so a failed write
    // never leaves a damaged render behind.
    const fs::path temporary = siblingTemporary(path);
    const int exported = tessarine_engine_export_cached_wav(working, temporary.string().c_str());
    // Unloaded before the export status is examined, so success and failure both free the working
    // sample.
    tessarine_engine_unload_cached(working);
    if (exported != 0) {
        fs::remove(temporary, error);
        return exportFailure(exported);
    }
    // Until this succeeds the original file is untouched; if it fails, the temporary is removed
    // and the error reads as a failed write.
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return exportFailure(-7);
    }
    return std::nullopt;
}

}  // namespace tessarine::shell
