/*
 * Moves WAV audio between the desktop and the Dravel server in both directions. Publishing checks
 * a local file, sends it as Base64 inside a JSON body and decodes the name and URL that come back;
 * an engine sample is first exported to a file and then takes the same route. Fetching checks the
 * address, downloads under a size cap, writes a local copy and loads the audio into the engine.
 * Upload text is wiped once it is no longer needed, and temporary or orphaned files are removed.
 */
#include "DravelSources.h"

#include "AudioPayloads.h"
#include "ContentIds.h"
#include "EngineCaching.h"
#include "MakerApi.h"
#include "ServiceJson.h"
#include "ServiceMessages.h"
#include "StoreFiles.h"
#include "UnicodeText.h"
#include "platform/PathNames.h"
#include "platform/RenderFolder.h"
#include "renders/RenderFiles.h"
#include "shell/PublicSampleNames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace tessarine::services {

namespace fs = std::filesystem;
using storage::AudioBytes;
using storage::fail;

namespace {

constexpr std::string_view kUploadsPrefix = "/samples/uploads/";
constexpr std::size_t kStemLimit = 80;

bool hasVisibleText(const std::string& text) { return !storage::trim_unicode_white_space(text).empty(); }

void removeQuietly(const fs::path& path) {
    // The error_code overload keeps a failed removal from throwing, so cleaning up cannot replace
    // the result the caller is about to report.
    std::error_code ignored;
    fs::remove(path, ignored);
}

// One path segment as the server would read it, with encoded dots decoded.
bool isDotSegment(std::string_view segment) {
    std::string decoded;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        // Only the lower-case form is matched, so callers must pass lowered text. ".%2e" becomes
        // ".." here and counts as a dot segment.
        if (segment[i] == '%' && i + 2 < segment.size() && segment.substr(i + 1, 2) == "2e") {
            decoded += '.';
            i += 2;
        } else {
            decoded += segment[i];
        }
    }
    return decoded == "." || decoded == "..";
}

}  // namespace

std::string dravelUploadFileName(std::string_view preferredName) {
    auto last = platform::lastPathComponent(preferredName);
    // The name ends up inside JSON, which has to be UTF-8, so other bytes fall back to the default
    // just as an empty name does.
    if (last && !last->empty() && storage::is_valid_utf8(*last)) return *last;
    return "DRAVEL_LOAD.wav";
}

std::string dravelRemoteStem(std::string_view preferredName) {
    auto stem = platform::pathStem(preferredName);
    if (!stem || !storage::is_valid_utf8(*stem)) return "dravel";
    std::string cleaned = plexwell::safe_plexwell_name(*stem);
    // Cleaning can leave nothing of a name, and the file name still needs a stem.
    if (cleaned.empty()) return "dravel";
    if (cleaned.size() > kStemLimit) cleaned.resize(kStemLimit);  // ASCII only by now
    return cleaned;
}

// The path is what the check guards; a query (a signed address) goes along
// as plain printable text and never changes the path the host serves.
bool isCleanDravelUploadPath(std::string_view sourceUrl) {
    // Covers the whole address, query included, while the checks further down look at the path
    // alone.
    for (const char c : sourceUrl) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '\\' || c == '#') return false;
    }
    // Without a "?" the search returns npos and the whole address is the path.
    const std::string_view path = sourceUrl.substr(0, sourceUrl.find('?'));
    if (path.size() < kUploadsPrefix.size() || !path.starts_with(kUploadsPrefix)) return false;
    const std::string lowered = storage::ascii_lower(path);
    // An encoded separator would hide a boundary from the split below: "..%2fx" would arrive as
    // one segment that is not a dot segment. The lowered copy lets one spelling stand for "%2F" as
    // well.
    if (lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos) return false;
    std::string_view rest(lowered);
    // Takes one segment per round. For "/samples/uploads/a/%2E%2e/b" the first segment is empty,
    // the next three pass, and "%2e%2e" decodes to ".." and refuses the path.
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        if (isDotSegment(rest.substr(0, slash))) return false;
        // No further slash means the segment just tested was the last one.
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

// Reports the first field that fails, name before url. The render, remodel and publish decoders
// share it, so a change here affects all three answers.
Result<NativeDravelSourceResult> readDravelNameAndUrl(const platform::Json& object) {
    auto name = requiredText(object, "name");
    if (!name) return fail(name.error());
    auto url = requiredText(object, "url");
    if (!url) return fail(url.error());
    return NativeDravelSourceResult{std::move(*name), std::move(*url)};
}

Result<NativeDravelSourceResult> decodeDravelSource(std::string_view body) {
    auto object = readAnswerObject(body);
    if (!object) return fail(object.error());
    return readDravelNameAndUrl(*object);
}

Result<NativeDravelSourceResult> publish_dravel_source_path(const std::string& path, std::string_view preferredName,
                                                            const AccessToken& token) {
    // The NUL test comes first because c_str() ends at the first NUL, and stat would then look at
    // a different file than the string names.
    if (path.find('\0') != std::string::npos || !storage::is_regular_file_following_links(path))
        return fail("The Dravel Brute LOAD source does not exist.");
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return fail("Could not inspect the Dravel source: " + storage::os_error_text(errno));
    if (info.st_size == 0) return fail("The Dravel Brute LOAD source is empty.");
    // A file of exactly 33554432 bytes is still accepted; one byte more is refused.
    if (std::uint64_t(info.st_size) > kDravelAudioLimit)
        return fail("The Dravel Brute LOAD source exceeds the 32 MiB desktop limit.");
    if (!platform::hasExtension(path, "wav")) return fail("Dravel Brute LOAD currently accepts WAV files only.");
    // Read with the cap: a file that grew since its size was taken is refused.
    Result<AudioBytes> bytes = storage::read_whole_file(path, kDravelAudioLimit);
    if (!bytes) return fail("Could not read the Dravel LOAD source: " + bytes.error());
    if (!beginsWithRiff(*bytes)) return fail("The Dravel Brute LOAD source is not a valid RIFF WAV.");

    platform::HttpRequest request;
    request.method = "POST";
    constexpr const char* kContact = "Could not publish the Dravel LOAD source";
    // Aimed before the body is built, so a refusal returns while there is no upload text to wipe.
    if (auto refused = targetMaker(request, MakerHost::Api, kDravelSourcePath, token))
        return fail(transportFailureMessage(kContact, *refused));
    {
        // The JSON is assembled by hand so that the audio text does not pass through a Json value.
        // The file name still goes through dump() for its quotes and escapes, while the Base64
        // alphabet contains nothing that JSON needs escaped.
        const std::string head = "{\"fileName\":" + platform::Json(dravelUploadFileName(preferredName)).dump() +
                                 ",\"audioBase64\":\"";
        std::string body;
        // Reserves the full length, because growing later would reallocate and leave an unwiped
        // copy of the audio text in freed memory. The Base64 part takes 4 characters per started
        // group of 3 bytes, so 4 bytes give (4 + 2) / 3 * 4 = 8. The last 3 cover the closing
        // quote and brace and the encoder's temporary NUL.
        body.reserve(head.size() + (bytes->size() + 2) / 3 * 4 + 3);
        body += head;
        appendBase64(body, *bytes);
        body += "\"}";
        setJsonBody(request, std::move(body));
    }
    bytes = AudioBytes();  // wiped; the upload text is wiped after the exchange

    auto client = platform::HttpClient::create();
    if (!client) {
        // From setJsonBody on, each return has to be preceded by this wipe; the other one directly
        // follows the exchange.
        wipeText(request.body);
        return fail(transportFailureMessage(kContact, kNoHttpClient));
    }
    platform::HttpResult result = client->perform(request);
    wipeText(request.body);
    if (auto failed = exchangeFailure(result, {kContact, "Dravel LOAD source publish failed"})) return fail(*failed);
    constexpr const char* kInvalid = "The Dravel LOAD bridge returned invalid JSON";
    // Both tests are needed before the body is read, since the next step dereferences the
    // response.
    if (!result.ok() || !result.response) return fail(transportFailureMessage(kInvalid, result.error));
    auto decoded = decodeDravelSource(result.response->body);
    if (!decoded) return fail(transportFailureMessage(kInvalid, decoded.error()));
    if (!hasVisibleText(decoded->name) || !hasVisibleText(decoded->url))
        return fail("The Dravel LOAD bridge returned an incomplete result.");
    return decoded;
}

Result<NativeDravelSourceResult> publish_dravel_source(platform::TaskPools& pools, const std::string& inputPath,
                                                       const std::string& preferredName) {
    AccessTokenResult token = obtainAccessToken(pools);
    if (token.index() == 1) return fail(std::get<1>(std::move(token)));
    return publish_dravel_source_path(inputPath, preferredName, std::get<0>(token));
}

Result<NativeDravelSourceResult> publish_cached_dravel_source(platform::TaskPools& pools, std::int32_t sampleId,
                                                              const std::string& preferredName) {
    // Obtained before the export, so a missing token leaves no exported file to clean up.
    AccessTokenResult token = obtainAccessToken(pools);
    if (token.index() == 1) return fail(std::get<1>(std::move(token)));
    Result<std::string> exported = renders::export_cached_audio(sampleId);
    if (!exported) return fail(exported.error());
    // The exported file passes through the same size, extension and RIFF checks as a user's file.
    // The upload is named after preferredName, not after this file.
    auto published = publish_dravel_source_path(*exported, preferredName, std::get<0>(token));
    // Runs whether or not publishing succeeded, as the export existed only for this upload.
    removeQuietly(*exported);
    return published;
}

Result<NativeDravelCachedAudioResult> cache_dravel_remote_audio(platform::TaskPools& pools,
                                                                const std::string& sourceUrl,
                                                                const std::string& preferredName) {
    // Checked before the token is read: it must never reach another path on the host.
    if (!isCleanDravelUploadPath(sourceUrl))
        return fail("The Dravel Brute desktop source is not a clean desktop audio path.");
    AccessTokenResult token = obtainAccessToken(pools);
    if (token.index() == 1) return fail(std::get<1>(std::move(token)));

    constexpr const char* kContact = "Could not retrieve the Dravel Brute desktop audio";
    platform::HttpRequest request;
    request.method = "GET";
    if (auto refused = targetMaker(request, MakerHost::Api, sourceUrl, std::get<0>(token)))
        return fail(transportFailureMessage(kContact, *refused));
    request.audioBody = true;
    // The limit goes into the request itself, so exceeding it shows up as the OverCap failure
    // handled below.
    request.maxBodyBytes = kDravelAudioLimit;
    auto client = platform::HttpClient::create();
    if (!client) return fail(transportFailureMessage(kContact, kNoHttpClient));
    platform::HttpResult result = client->perform(request);
    if (auto failed = exchangeFailure(result, {kContact, "Dravel Brute desktop audio retrieval failed"}))
        return fail(*failed);
    // Has to precede the general test, which would otherwise report an oversized file as a read
    // error.
    if (result.failure == platform::HttpFailure::OverCap)
        return fail("The Dravel Brute desktop audio exceeds the 32 MiB limit.");
    if (!result.ok() || !result.response)
        return fail(transportFailureMessage("Could not read the Dravel Brute desktop audio", result.error));

    const AudioBytes& wav = result.response->audio;
    // An empty answer would also fail the WAV check; testing it first gives it its own message.
    if (wav.empty()) return fail("The Dravel Brute desktop audio was empty.");
    if (!isRiffWave(wav)) return fail("The Dravel Brute desktop source was not a valid WAV file.");
    const std::string stem = dravelRemoteStem(preferredName);
    const platform::NewRenderFile file = platform::writeNewRenderFile(0, [&stem](std::uint64_t) {
        // The callback ignores the number it is given and relies on a fresh UUID for a new name.
        // Without its hyphens the UUID has 32 characters, so with the longest stem the name has 24
        // + 80 + 1 + 32 + 4 = 141.
        std::string uuid = storage::new_uuid_v4();
        std::erase(uuid, '-');
        return "tessarine_dravel_remote_" + stem + "_" + uuid + ".wav";
    }, wav);
    if (!file.ok()) return fail(transportFailureMessage("Could not create the local Dravel Brute desktop WAV", file.error));
    // Loaded only after the file is written, so a failed write leaves no sample in the engine.
    Result<std::int32_t> cached = storage::cache_audio_bytes_in_engine(wav, 0.0f, 0.0f);
    if (!cached) {
        // The page never learns this path when the load fails, so the file would stay behind
        // unnoticed. On success it is kept and its path returned with the id.
        removeQuietly(file.path);
        return fail(cached.error());
    }
    // A path may hold bytes that are not UTF-8, but the answer is JSON text, hence the lossy
    // conversion.
    return NativeDravelCachedAudioResult{storage::lossy_utf8(file.path), *cached};
}

platform::Json to_wire(const NativeDravelSourceResult& result) {
    platform::Json out = platform::Json::object();
    out["name"] = result.name;
    out["url"] = result.url;
    return out;
}

platform::Json to_wire(const NativeDravelCachedAudioResult& result) {
    platform::Json out = platform::Json::object();
    out["nativePath"] = result.nativePath;
    out["nativeCacheId"] = result.nativeCacheId;
    return out;
}

}  // namespace tessarine::services
