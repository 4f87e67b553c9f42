/*
 * Writes cached engine samples as WAV files into the render folder, copies such files to a chosen
 * destination, and empties the audio caches. Export gives its files the name prefix and extension
 * that the copy later insists on, so the two have to change together. Errors come back as a failed
 * Result whose text names the step, and exceptions from looking up the render folder are turned
 * into such results too.
 */
#include "RenderFiles.h"
#include "ContentIds.h"
#include "StoreFiles.h"
#include "UnicodeText.h"

#include "platform/RenderFolder.h"

#include <tessarine_engine.h>

#include <cctype>
#include <chrono>
#include <limits>

namespace tessarine::renders {

namespace fs = std::filesystem;
using storage::fail;

namespace {

// Must match the start of the names built in export_cached_audio, or exported files could not be
// saved.
constexpr std::string_view kRenderPrefix = "tessarine_";

std::string exportFailure(int status, const std::string& path) {
    switch (status) {
    case -1: return "Output path was not provided";
    case -2: return "Cached sample ID was not found";
    case -3: return "Cached sample buffer is unavailable";
    case -4: return "Cached sample rate is invalid";
    case -5: return "Could not open temporary WAV for writing: " + path;
    case -6: return "Could not create WAV writer";
    case -7: return "Failed while writing cached audio to WAV";
    default: return "Unknown cached WAV export error: " + std::to_string(status);
    }
}

bool isWavExtension(const fs::path& name) {
    const std::string ext = name.extension().native();  // with its dot
    // The length check also keeps the indexing below in range. "kick.WAV" passes, while a file
    // named just ".wav" has no extension and fails.
    if (ext.size() != 4) return false;
    const std::string lower = {char(std::tolower(ext[1])), char(std::tolower(ext[2])), char(std::tolower(ext[3]))};
    return lower == "wav";
}

// Component by component, so /tmp/tessarine-1000x is not inside /tmp/tessarine-1000.
bool liesInside(const fs::path& file, const fs::path& folder) {
    // Neither links nor ".." are resolved here, so both paths must be canonical already.
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f)
        if (f == file.end() || *f != *d) return false;
    // Something must remain after the folder's components, so the folder does not count as inside
    // itself.
    return f != file.end();
}

}  // namespace

Result<std::string> export_cached_audio(std::int32_t sampleId) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return fail("Could not create temporary WAV timestamp: the clock reads earlier than the Unix epoch");
    const std::uint64_t ms = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) / 1000000;
    fs::path folder;
    try {
        folder = platform::renderFolder();
    } catch (const std::exception& e) {
        return fail(std::string("Could not prepare the temporary WAV folder: ") + e.what());
    }
    const auto nameFor = [sampleId](std::uint64_t millis) {
        return "tessarine_dravel_" + std::to_string(sampleId) + "_" + std::to_string(millis) + ".wav";
    };
    // This is the expected path, used for the checks and the error text; the file finally made may
    // carry another millisecond number.
    const std::string path = (folder / nameFor(ms)).native();
    if (!storage::is_valid_utf8(path)) return fail("Temporary WAV path is not valid UTF-8");
    // The engine takes the path as a C string, which would end at the null byte.
    if (path.find('\0') != std::string::npos) return fail("Temporary WAV path contains an invalid null byte");
    // Two exports within one millisecond take two names.
    int status = 0;
    const platform::NewRenderFile file = platform::produceNewRenderFile(ms, nameFor, [&](const fs::path& partial) {
        status = tessarine_engine_export_cached_wav(sampleId, partial.c_str());
        return status == 0;
    });
    // The engine's status is tested first because it gives the precise reason. It is still 0 when
    // the failure lay in producing the file, and then file.error tells why.
    if (status != 0) return fail(exportFailure(status, path));
    if (!file.ok()) return fail("Could not create the temporary WAV: " + file.error);
    return file.path.native();
}

Result<std::string> copy_native_audio_file(const std::string& inputPath, const std::string& outputPath) {
    const fs::path input(inputPath);
    std::error_code ec;
    if (!fs::is_regular_file(input, ec)) return fail("The rendered audio file no longer exists");
    const fs::path name = input.filename();
    if (name.empty() || !storage::is_valid_utf8(name.native())) return fail("The rendered audio filename is invalid");
    if (!isWavExtension(name)) return fail("Only TESSARINE WAV renders can be saved");
    // The prefix is compared with exact case, unlike the extension.
    if (name.native().compare(0, kRenderPrefix.size(), kRenderPrefix) != 0)
        return fail("The selected file is not an TESSARINE native render");

    // Links are resolved before the folder test, so a link in the render folder that leads
    // elsewhere is judged by its target.
    const fs::path canonicalInput = fs::canonical(input, ec);
    if (ec) return fail("Could not verify the rendered WAV: " + storage::error_code_text(ec));
    fs::path folder;
    try {
        folder = fs::canonical(platform::renderFolder(), ec);
    } catch (const std::exception& e) {
        return fail(std::string("Could not verify the temporary folder: ") + e.what());
    }
    if (ec) return fail("Could not verify the temporary folder: " + storage::error_code_text(ec));
    if (!liesInside(canonicalInput, folder)) return fail("The rendered WAV is outside the TESSARINE temporary folder");

    const fs::path output(outputPath);
    const fs::path parent = output.parent_path();
    // A bare file name has no parent; it goes to the current directory and there is nothing to
    // create.
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return fail("Could not create the destination folder: " + storage::error_code_text(ec));
    }
    // Saving a render onto itself: copying would truncate the source first.
    if (fs::equivalent(canonicalInput, output, ec) && !ec) return storage::lossy_utf8(output);
    ec.clear();
    // Through a temporary file renamed over the destination: a failure part
    // way (a full disk) leaves an existing file there whole.
    auto bytes = storage::read_whole_file(canonicalInput, std::numeric_limits<std::uint64_t>::max());
    if (!bytes) return fail("Could not save the rendered WAV: " + bytes.error());
    // The temporary file sits in the destination's own folder because a rename cannot cross file
    // systems.
    const fs::path temp = (parent.empty() ? fs::path(".") : parent) / storage::workspace_temp_name();
    if (auto failed = storage::write_file_atomically(output, temp, bytes->span()))
        return fail("Could not save the rendered WAV: " + failed->error);
    // The destination, unlike the input name, was never checked to be UTF-8, hence the lossy
    // conversion.
    return storage::lossy_utf8(output);
}

Result<EmptyDesktopCacheResult> empty_desktop_cache(const storage::LibraryAudioCache& cache,
                                                    const std::optional<fs::path>& appCacheFolder) {
    // The steps are not undone: if a later one fails, the library cache is already empty and the
    // reclaimed bytes go unreported.
    auto reclaimed = cache.clear();
    if (!reclaimed) return fail(reclaimed.error());
    const int status = tessarine_engine_clear_cache();
    if (status != 0) return fail("Unknown audio cache clear error: " + std::to_string(status));
    if (appCacheFolder) {
        const fs::path runtime = *appCacheFolder / "workspace-runtime";
        std::error_code ec;
        // The link itself is examined, not its target, and remove_all likewise removes a link
        // without following it. A missing folder is no error.
        const fs::file_status found = fs::symlink_status(runtime, ec);
        if (!ec && found.type() != fs::file_type::not_found) {
            fs::remove_all(runtime, ec);
            if (ec) return fail("Could not clear workspace runtime cache: " + storage::error_code_text(ec));
        }
    }
    // The byte count covers the library cache alone. The flag can be true outright, since an
    // engine failure has returned above.
    return EmptyDesktopCacheResult{*reclaimed, true};
}

nlohmann::ordered_json to_wire(const EmptyDesktopCacheResult& result) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["libraryCacheBytesReclaimed"] = result.libraryCacheBytesReclaimed;
    j["nativeCacheCleared"] = result.nativeCacheCleared;
    return j;
}

}  // namespace tessarine::renders
