/*
 * Moves audio between the workspace store, the engine's native cache and the library cache. The
 * audio passes through memory as a whole: it is loaded from one side and then handed to the
 * others. Only the export from the engine needs a temporary WAV file, because the engine writes to
 * a path. A step that fails ends the operation, and its error text is returned.
 */
#include "WorkspaceLinks.h"

#include "StoreFiles.h"
#include "EngineCaching.h"
#include "UnicodeText.h"
#include "tessarine_engine.h"
#include "platform/RenderFolder.h"

#include <chrono>

namespace tessarine::storage {

namespace fs = std::filesystem;

namespace {

// Turns the engine's export status into a message. Only the failed open names the path, and a
// status outside the list is reported by number, so -9 ends the text with "-9".
std::string exportFailure(int status, const std::string& path)
{
    switch (status) {
    case -1: return "Workspace audio output path was not provided";
    case -2: return "RONDELAY native sample ID was not found";
    case -3: return "RONDELAY native sample buffer is unavailable";
    case -4: return "RONDELAY native sample rate is invalid";
    case -5: return "Could not open temporary workspace WAV for writing: " + path;
    case -6: return "Could not create temporary workspace WAV writer";
    case -7: return "Failed while writing temporary workspace WAV";
    default: return "Unknown RONDELAY workspace export error: " + std::to_string(status);
    }
}

} // namespace

Result<WorkspaceAsset> workspace_store_cached_audio(const WorkspaceStore& store, std::int32_t sampleId,
                                                    std::string_view originalName)
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return fail("Could not create workspace audio timestamp: the clock reads earlier than the Unix epoch");
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    fs::path folder;
    try {
        folder = platform::renderFolder();
    } catch (const std::exception& e) {
        return fail(std::string("Could not prepare the temporary workspace WAV folder: ") + e.what());
    }
    // The step is added to the time stamp so that another name can be asked for: sample 7 at 1000
    // nanoseconds gives "tessarine_workspace_7_1000.wav" for step 0 and
    // "tessarine_workspace_7_1002.wav" for step 2.
    const auto nameFor = [sampleId, nanos](std::uint64_t step) {
        return "tessarine_workspace_" + std::to_string(sampleId) + "_" + std::to_string(nanos + (long long) step) + ".wav";
    };
    // Checking the name for step 0 is enough, since other steps change only the number in it.
    const std::string text = (folder / nameFor(0)).native();
    if (!is_valid_utf8(text))
        return fail("Workspace temporary WAV path is not valid UTF-8");
    // The engine receives the path as a C string, which would end at the null byte.
    if (text.find('\0') != std::string::npos)
        return fail("Workspace temporary WAV path contains an invalid null byte");

    int status = 0;
    // The callbacks below fill status and bytes by reference. Starting bytes as a failure means
    // that a read-back which never ran cannot pass for audio.
    Result<AudioBytes> bytes = fail("Could not read temporary RONDELAY workspace audio");
    const platform::NewRenderFile file = platform::produceAndReadBackRenderFile(
        0, nameFor,
        [&](const fs::path& partial) {
            status = tessarine_engine_export_cached_wav(sampleId, partial.c_str());
            return status == 0;
        },
        [&](const fs::path& path) { bytes = read_whole_file(path, kWorkspaceAssetLimit); });
    // Tested in order of cause: the engine's status gives the most exact reason, then the handling
    // of the file, then the read. A failed export also makes its callback return false, so testing
    // the file first could hide the engine's message.
    if (status != 0)
        return fail(exportFailure(status, text));
    if (!file.ok())
        return fail("Could not write the temporary RONDELAY workspace audio: " + file.error);
    if (!bytes) {
        // Compares with the exact text of read_whole_file, so that an oversized export is reported
        // as a limit and not as a read error.
        if (bytes.error() == "file too large")
            return fail("Workspace audio asset exceeds the 256 MiB limit.");
        return fail("Could not read temporary RONDELAY workspace audio: " + bytes.error());
    }
    return store.store_bytes(*bytes, originalName);
}

Result<WorkspaceNativeCacheResult> workspace_cache_asset(const WorkspaceStore& store, std::string_view assetId,
                                                         std::optional<float> trimStartMs, std::optional<float> fadeInMs)
{
    auto bytes = store.load_asset_bytes(assetId);
    if (!bytes)
        return fail(bytes.error());
    // A missing trim or fade means 0 milliseconds.
    auto id = cache_audio_bytes_in_engine(*bytes, trimStartMs.value_or(0.0f), fadeInMs.value_or(0.0f));
    if (!id)
        return fail(id.error());
    return WorkspaceNativeCacheResult{*id, std::string(assetId)};
}

Result<WorkspaceRestoredAsset> workspace_restore_asset(const LibraryAudioCache& cache, const WorkspaceStore& store,
                                                       std::string_view assetId, std::optional<bool> cacheInEngine)
{
    auto bytes = store.load_asset_bytes(assetId);
    if (!bytes)
        return fail(bytes.error());
    // The library copy is made first and in every case, because the result must carry its URI; the
    // engine step after it is optional.
    auto stored = cache.store(*bytes);
    if (!stored)
        return fail(stored.error());
    // nativeCacheId stays empty unless the engine takes the audio below.
    WorkspaceRestoredAsset restored{std::nullopt, std::string(assetId), stored->uri};
    // Leaving the choice out means yes; only an explicit false skips the engine. If the engine
    // refuses the audio, the whole call fails, even though the library copy was stored.
    if (cacheInEngine.value_or(true)) {
        // Restored audio goes in without trim or fade, unlike in workspace_cache_asset, where the
        // caller can set both.
        auto id = cache_audio_bytes_in_engine(*bytes, 0.0f, 0.0f);
        if (!id)
            return fail(id.error());
        restored.nativeCacheId = *id;
    }
    return restored;
}

Result<WorkspaceAsset> workspace_promote_cached_asset(const LibraryAudioCache& cache, const WorkspaceStore& store,
                                                      std::string_view cacheUri, std::string_view originalName)
{
    auto bytes = cache.load_uri(cacheUri);
    if (!bytes)
        return fail(bytes.error());
    return store.store_bytes(*bytes, originalName);
}

nlohmann::ordered_json to_wire(const WorkspaceNativeCacheResult& r)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["nativeCacheId"] = r.nativeCacheId;
    j["assetId"] = r.assetId;
    return j;
}

nlohmann::ordered_json to_wire(const WorkspaceRestoredAsset& r)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // An asset the engine did not take is written as null, so the key is present either way. Both
    // branches are wrapped because a number and nullptr share no common type for the conditional.
    j["nativeCacheId"] = r.nativeCacheId ? nlohmann::ordered_json(*r.nativeCacheId) : nlohmann::ordered_json(nullptr);
    j["assetId"] = r.assetId;
    j["nativePath"] = r.nativePath;
    return j;
}

} // namespace tessarine::storage
