/*
 * Brings audio into the engine from a plain file path, a library cache URI or Base64 text from the
 * server. Cache URIs and server audio end up as bytes and share cache_audio_bytes_in_engine, while
 * plain paths go to the engine's own file calls. Server audio is decoded under a size limit,
 * stored in the library cache and only then given to the engine. Engine results of 1 or more are
 * ids; anything lower becomes an error text.
 */
#include "EngineCaching.h"

#include "shell/EngineCommands.h"
#include "tessarine_engine.h"

#include <sodium.h>

#include <cmath>
#include <string>

namespace tessarine::storage {

namespace {

std::string code(int status) { return std::to_string(status); }

// A NaN is not above 0, so it never selects the trimmed call; passed along, it becomes 0.
float atLeastZero(float value) { return value > 0.0f ? value : 0.0f; }

} // namespace

Result<std::int32_t> cache_audio_bytes_in_engine(std::span<const std::uint8_t> bytes, float trimStartMs, float fadeInMs)
{
    // The shell's engine command, so both answer with the same texts.
    const auto started = shell::init_audio_engine();
    if (!started.ok())
        return fail(started.error());
    // One positive value is enough to choose the trimmed call, and the other is raised to 0: a
    // trim of 5 with a fade of -2 passes 5 and 0. With neither above 0 the plain call is used.
    const int status = (trimStartMs > 0.0f || fadeInMs > 0.0f)
                           ? tessarine_engine_cache_wav_memory_trimmed(bytes.data(), bytes.size(), atLeastZero(trimStartMs),
                                                                       atLeastZero(fadeInMs))
                           : tessarine_engine_cache_wav_memory(bytes.data(), bytes.size());
    if (status >= 1)
        return status;
    // These codes belong to the in-memory calls. The file call below gives the same numbers other
    // meanings, so the two tables cannot be merged.
    switch (status) {
    case -1: return fail("The in-memory audio payload was empty");
    case -2: return fail("Persistent audio engine is not initialised");
    case -3: return fail("JUCE could not decode the in-memory audio payload");
    case -4: return fail("The in-memory audio payload has invalid sample data");
    case -5: return fail("JUCE failed while loading in-memory audio samples");
    case -6: return fail("The in-memory audio payload has an invalid sample rate");
    default: return fail("Unknown in-memory audio cache error: " + code(status));
    }
}

// Tests the prefix only; whether the rest of the URI is usable is left to load_uri.
bool names_library_cache(std::string_view path) { return path.starts_with(kCacheUriPrefix); }

Result<std::int32_t> cache_audio_file(const LibraryAudioCache& cache, std::string_view inputPath)
{
    if (names_library_cache(inputPath)) {
        auto bytes = cache.load_uri(inputPath);
        if (!bytes)
            return fail(bytes.error());
        return cache_audio_bytes_in_engine(*bytes, 0.0f, 0.0f);
    }
    // c_str() ends at the first NUL, so without this check the engine would open a shortened,
    // different path.
    if (inputPath.find('\0') != std::string_view::npos)
        return fail("Invalid audio file path");
    // The view need not end in a NUL, so it is copied; the temporary string lives until the call
    // returns.
    const int status = tessarine_engine_cache_wav(std::string(inputPath).c_str());
    if (status >= 1)
        return status;
    switch (status) {
    case -1: return fail("No file path supplied");
    case -2: return fail("Persistent audio engine is not initialised");
    case -3: return fail("Audio file does not exist");
    case -4: return fail("JUCE could not read this audio file");
    case -5: return fail("Audio file contains invalid channel or sample data");
    case -6: return fail("JUCE failed while loading audio samples");
    case -7: return fail("Audio file has an invalid sample rate");
    default: return fail("Unknown audio cache error: " + code(status));
    }
}

Result<std::int32_t> cache_audio_file_trimmed(const LibraryAudioCache& cache, std::string_view inputPath,
                                              float trimStartMs, float fadeInMs)
{
    // Same routing as cache_audio_file, but trim and fade travel along on both branches and a
    // plain file's failure gets one general text with the code.
    if (names_library_cache(inputPath)) {
        auto bytes = cache.load_uri(inputPath);
        if (!bytes)
            return fail(bytes.error());
        return cache_audio_bytes_in_engine(*bytes, trimStartMs, fadeInMs);
    }
    if (inputPath.find('\0') != std::string_view::npos)
        return fail("Invalid audio file path");
    const int status = tessarine_engine_cache_wav_trimmed(std::string(inputPath).c_str(), trimStartMs, fadeInMs);
    if (status >= 1)
        return status;
    return fail("Trimmed native audio cache failed: " + code(status));
}

Result<AudioBytes> decode_strict_base64(std::string_view text, std::size_t maxBytes)
{
    // Padding is required, so a valid text comes in groups of four; this also makes the size
    // arithmetic below exact.
    if (text.size() % 4 != 0)
        return fail("not canonical Base64");
    // The size is known before decoding, so an oversized payload allocates nothing.
    std::size_t decoded = text.size() / 4 * 3;
    // Each '=' stands for one byte less. "QUJDRA==" has 8 characters: 6 bytes minus 2 leaves the 4
    // bytes "ABCD".
    if (!text.empty() && text.back() == '=')
        decoded -= text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    if (decoded > maxBytes)
        return fail("too large");
    if (sodium_init() < 0)
        return fail("no Base64 decoder");
    // Empty text is empty audio; libsodium must not be handed its null pointers.
    if (text.empty())
        return AudioBytes(0);
    // Sized without subtracting the padding, 6 bytes in the example above; truncate() later wipes
    // and drops the unused tail.
    AudioBytes out(text.size() / 4 * 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are set to be ignored, so whitespace and line breaks are refused. Given an end
    // pointer, libsodium can stop at a foreign character and still report success, so the end must
    // also match the end of the text.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return fail("not canonical Base64");
    out.truncate(length);
    return out;
}

Result<NativeLibraryCacheResult> cache_server_audio_base64(const LibraryAudioCache& cache, std::string_view audioBase64,
                                                           std::optional<float> trimStartMs, std::optional<float> fadeInMs)
{
    static const std::string tooLarge = "The server audio payload exceeds the 64 MiB desktop limit.";
    // Turns away an overlong text by its length alone, before any decoding; the exact byte limit
    // is applied by the decoder.
    if (audioBase64.size() >= kServerAudioBase64Limit)
        return fail(tooLarge);
    auto bytes = decode_strict_base64(audioBase64, kServerAudioByteLimit);
    // The decoder's text "too large" acts as a signal here. If it is reworded there but not here,
    // oversized audio would be reported as invalid Base64.
    if (!bytes)
        return fail(bytes.error() == "too large" ? tooLarge : "The server returned invalid base64 audio.");
    // Storing comes first because the result needs the stored URI, size and reuse flag. If the
    // engine then refuses the audio, the call fails but the stored copy is not removed here.
    auto stored = cache.store(*bytes);
    if (!stored)
        return fail(stored.error());
    // An absent trim or fade counts as 0, so with both absent the engine receives the audio
    // untrimmed.
    auto id = cache_audio_bytes_in_engine(*bytes, trimStartMs.value_or(0.0f), fadeInMs.value_or(0.0f));
    if (!id)
        return fail(id.error());
    return NativeLibraryCacheResult{*id, stored->uri, stored->sizeBytes, stored->reused};
}

nlohmann::ordered_json to_wire(const NativeLibraryCacheResult& r)
{
    // The ordered JSON type keeps members in insertion order, so the order of these assignments is
    // the order in the answer.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["nativeCacheId"] = r.nativeCacheId;
    j["cacheUri"] = r.cacheUri;
    j["sizeBytes"] = r.sizeBytes;
    j["reused"] = r.reused;
    return j;
}

} // namespace tessarine::storage
