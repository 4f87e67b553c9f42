/*
 * Validates a local WAV and uploads it as a multipart form, or posts a pair of sample IDs as a
 * JSON search, and turns the reply into a checked record. Both commands fetch a token, aim the
 * request with targetMaker, perform it, and let exchangeFailure speak before the body is decoded.
 * Decoding goes through RecordWriter, which copies named members one at a time and remembers the
 * first error. The embed command can also delete its input file, but only a file that
 * remove_exported_driftle_temp recognises as an export.
 */
#include "DriftleSpanlink.h"

#include "AccessToken.h"
#include "MakerApi.h"
#include "ServiceFiles.h"
#include "ServiceJson.h"
#include "ServiceMessages.h"
#include "UnicodeText.h"
#include "platform/HttpClient.h"
#include "platform/JsonWriter.h"
#include "platform/PathNames.h"
#include "platform/RenderFolder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace tessarine::services {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::CommandOutcome;
using storage::Failure;

// Deletion depends on this prefix: a file whose name starts otherwise is left in place.
constexpr std::string_view kExportPrefix = "tessarine_dravel_";

// Copies the listed members in order; each reader fails the whole record.
class RecordWriter {
public:
    // Keeps a reference, not a copy, so the source object must outlive the writer.
    explicit RecordWriter(const Json& from) : from_(from) {}

    // Reads one member with `read` and stores it under the same key. The first error sticks and
    // turns later calls into no-ops, so a chain reports the earliest bad member in call order.
    // Call order is therefore also the order in which members are written.
    template <typename Reader>
    RecordWriter& take(const char* key, Reader read) {
        if (failure_) return *this;
        auto value = read(from_, key);
        if (!value.ok()) {
            // An optional text needs its own branch: an empty one is written as null, so the key
            // is still present in the record. A candidate whose artist reads as empty gets
            // "artist": null.
            failure_ = value.error();
        } else if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::optional<std::string>>) {
            out_[key] = *value ? Json(**value) : Json(nullptr);
        } else {
            out_[key] = *value;
        }
        return *this;
    }
    // Adds a value the caller has already built, skipped after a failure just as in take().
    RecordWriter& put(const char* key, Json value) {
        if (!failure_) out_[key] = std::move(value);
        return *this;
    }
    const std::optional<std::string>& failure() const { return failure_; }
    // Moves the object out, so call it once and after testing failure(); after a failed take() it
    // would hand over a partly filled record.
    Json done() { return std::move(out_); }

private:
    const Json& from_;
    Json out_ = Json::object();
    std::optional<std::string> failure_;
};

// Artist and category may be empty and become null; the other seven members fail the candidate
// when their reader rejects them.
storage::Result<Json> decodeCandidate(const Json& item) {
    if (!item.is_object()) return Failure{"invalid type for a candidate: expected an object"};
    RecordWriter record(item);
    record.take("sample_id", requiredInteger64)
        .take("asset_id", requiredText)
        .take("artist", optionalText)
        .take("category", optionalText)
        .take("filename", requiredText)
        .take("score", requiredReal64)
        .take("similarity_sample1", requiredReal64)
        .take("similarity_sample3", requiredReal64)
        .take("imbalance", requiredReal64);
    if (record.failure()) return Failure{*record.failure()};
    return record.done();
}

// Converts, trims, then lower-cases, so "  Snare " and "snare" give the same category.
std::string trimmedLower(std::string_view text) {
    return storage::unicode_lower(storage::trim_unicode_white_space(storage::lossy_utf8(text)));
}

CommandOutcome fail(std::string message) { return CommandOutcome::failure(std::move(message)); }

}  // namespace

// Checks the shape of the reply, not its meaning: a record with success false still decodes, and
// embed_driftle_anchor refuses it afterwards. Members not named here are dropped.
storage::Result<Json> decodeDriftleEmbedResult(std::string_view body) {
    auto object = readAnswerObject(body);
    if (!object.ok()) return Failure{object.error()};
    RecordWriter record(*object);
    record.take("success", requiredFlag)
        .take("sample_id", requiredInteger64)
        .take("category", requiredText)
        .take("duration", requiredReal64)
        .take("expires_at", requiredInteger64)
        .take("reused", requiredFlag);
    if (record.failure()) return Failure{*record.failure()};
    return record.done();
}

// Decodes the scalar members through RecordWriter and the list by hand, since each list item is a
// record of its own. As with the embed reply, a false success flag is left for the caller to
// refuse.
storage::Result<Json> decodeDriftleSearchResult(std::string_view body) {
    auto object = readAnswerObject(body);
    if (!object.ok()) return Failure{object.error()};
    RecordWriter record(*object);
    record.take("success", requiredFlag)
        .take("sample1_id", requiredInteger64)
        .take("sample3_id", requiredInteger64)
        .take("count", requiredUnsigned64);
    if (record.failure()) return Failure{*record.failure()};
    auto list = object->find("candidates");
    if (list == object->end()) return Failure{"missing field `candidates`"};
    if (!list->is_array()) return Failure{"invalid type for `candidates`: expected a list"};
    // An empty list is a valid answer and stays an empty array.
    Json candidates = Json::array();
    for (const Json& item : *list) {
        auto candidate = decodeCandidate(item);
        // One bad candidate fails the whole answer; the list is not returned with that item left
        // out.
        if (!candidate.ok()) return Failure{candidate.error()};
        candidates.push_back(std::move(*candidate));
    }
    // Added last, so candidates follows count in the record.
    record.put("candidates", std::move(candidates));
    return record.done();
}

void remove_exported_driftle_temp(const std::string& inputPath, bool deleteAfter) {
    if (!deleteAfter) return;
    // Building paths and strings can throw, and an exception here would otherwise end the embed
    // command that called this.
    try {
        const fs::path path(inputPath);
        const fs::path parent = path.parent_path();
        // A bare file name has no parent, so it cannot be shown to lie in the render folder.
        if (parent.empty()) return;
        // Lexically, component by component: exports are written only here.
        if (parent != platform::renderFolder()) return;
        const std::string name = path.filename().native();
        // The match is case-sensitive: "tessarine_dravel_7.wav" qualifies,
        // "tessarine_dravel_7.WAV" does not.
        if (!storage::is_valid_utf8(name) || !name.starts_with(kExportPrefix) || !name.ends_with(".wav")) return;
        // The error_code overload reports a failed removal here instead of throwing.
        std::error_code ignored;
        fs::remove(path, ignored);  // unlinks a symbolic link itself
    } catch (const std::exception&) {
        // Never fails: a kept file is the worst outcome.
    }
}

// Checks file and category first, then reads the file into memory, removes the export if asked,
// and only then obtains a token and uploads. Bad input is therefore refused without any network
// traffic.
CommandOutcome embed_driftle_anchor(const std::string& inputPath, const std::string& category, bool deleteAfter,
                                    platform::TaskPools& pools) {
    constexpr const char* kSizeRule = "The SPANLINK embedding WAV must be between 1 byte and 64 MiB.";
    std::error_code error;
    // fs::status follows symbolic links, so a link to a regular file is accepted and a link to a
    // folder is refused.
    const fs::file_status status = fs::status(inputPath, error);
    if (error) return fail(transportFailureMessage("Could not open the SPANLINK source WAV", error.message()));
    if (!fs::is_regular_file(status)) return fail("The SPANLINK source is not a file.");
    const std::uintmax_t size = fs::file_size(inputPath, error);
    if (error) return fail(transportFailureMessage("Could not open the SPANLINK source WAV", error.message()));
    // Both ends are inclusive: 67108864 bytes pass, 67108865 do not. This check spares reading an
    // oversized file; the size is tested again on the bytes actually read.
    if (size < 1 || size > kSpanlinkFileLimit) return fail(kSizeRule);
    if (!platform::hasExtension(inputPath, "wav")) return fail("SPANLINK embedding currently accepts WAV audio only.");
    const std::string sampleCategory = trimmedLower(category);
    // The limit of 64 counts UTF-8 bytes after trimming and lower-casing, so a category in
    // accented letters reaches it with fewer characters.
    if (sampleCategory.empty() || sampleCategory.size() > 64) return fail("The SPANLINK sample category is invalid.");
    auto last = platform::lastPathComponent(inputPath);
    // The name travels in the form part, so a missing, empty or non-UTF-8 one is replaced by the
    // fixed fallback.
    const std::string fileName =
        last && !last->empty() && storage::is_valid_utf8(*last) ? *last : kSpanlinkAnchorFallbackName;

    auto read = readFileCapped(inputPath, kSpanlinkFileLimit);
    // The upload works from the bytes in memory, so the file can go now, before the token and
    // network steps. It has to come after the read, and it runs before the read's outcome is
    // examined.
    remove_exported_driftle_temp(inputPath, deleteAfter);
    if (auto* message = std::get_if<std::string>(&read)) {
        return fail(transportFailureMessage("Could not read the SPANLINK source WAV", *message));
    }
    const platform::AudioBytes& audio = std::get<platform::AudioBytes>(read);
    // The file changed size after its check (grown past the cap or emptied).
    if (audio.empty() || audio.size() > kSpanlinkFileLimit) return fail(kSizeRule);

    platform::HttpRequest request;
    request.method = "POST";
    request.form.push_back({"category", sampleCategory, std::nullopt, ""});
    // Built from a view into the buffer held by `read`; that variable must stay alive and
    // unchanged until perform() has returned.
    request.form.push_back({"audio", std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()),
                            fileName, "audio/wav"});

    auto token = obtainAccessToken(pools);
    if (auto* message = std::get_if<std::string>(&token)) return fail(std::move(*message));
    constexpr const char* kClientFailed = "Could not initialise the SPANLINK embedding client";
    constexpr const char* kContactFailed = "Could not contact the SPANLINK embedding service";
    auto client = platform::HttpClient::create();
    if (!client) return fail(transportFailureMessage(kClientFailed, kNoHttpClient));
    if (auto refused = targetMaker(request, MakerHost::Api, kDriftleEmbedPath, std::get<AccessToken>(token))) {
        return fail(transportFailureMessage(kContactFailed, *refused));
    }
    request.connectTimeout = 15s;
    request.totalTimeout = 180s;
    platform::HttpResult result = client->perform(request);
    if (auto failed = exchangeFailure(result, {kContactFailed, "SPANLINK embedding failed"})) {
        return fail(std::move(*failed));
    }
    constexpr const char* kInvalid = "The SPANLINK embedding service returned invalid JSON";
    // Contact and status failures have been answered above, so what is left here is reported as an
    // unusable answer.
    if (!result.ok()) return fail(transportFailureMessage(kInvalid, result.error));
    auto record = decodeDriftleEmbedResult(result.response->body);
    if (!record.ok()) return fail(transportFailureMessage(kInvalid, record.error()));
    // A temporary ID has to be negative: -5 is accepted, 0 and 12 are refused. The decoder has
    // already checked both types, so the get calls match what is stored.
    if (!(*record)["success"].get<bool>() || (*record)["sample_id"].get<std::int64_t>() >= 0) {
        return fail("The SPANLINK embedding service returned an invalid temporary ID.");
    }
    return CommandOutcome::value(std::move(*record));
}

// Equal IDs are refused before a client or token is obtained. The reply passes through
// decodeDriftleSearchResult, and a well-formed record must also report success.
CommandOutcome search_driftle_candidates(std::int64_t sample1Id, std::int64_t sample3Id, std::int32_t limit,
                                         platform::TaskPools& pools) {
    if (sample1Id == sample3Id) return fail("SPANLINK Sample 1 and Sample 3 must be different.");
    // An out-of-range limit is adjusted, not refused: 0 and -3 become 1, 250 becomes 100.
    const std::int32_t clamped = std::clamp<std::int32_t>(limit, 1, 100);

    constexpr const char* kContactFailed = "Could not contact the SPANLINK search service";
    auto client = platform::HttpClient::create();
    if (!client) return fail(transportFailureMessage("Could not initialise the SPANLINK search client", kNoHttpClient));
    auto token = obtainAccessToken(pools);
    if (auto* message = std::get_if<std::string>(&token)) return fail(std::move(*message));

    Json body = Json::object();
    body["sample1_id"] = sample1Id;
    body["sample3_id"] = sample3Id;
    body["limit"] = clamped;
    platform::HttpRequest request;
    request.method = "POST";
    setJsonBody(request, platform::toJsonText(body));
    if (auto refused = targetMaker(request, MakerHost::Api, kDriftleSearchPath, std::get<AccessToken>(token))) {
        return fail(transportFailureMessage(kContactFailed, *refused));
    }
    request.connectTimeout = 15s;
    request.totalTimeout = 60s;
    platform::HttpResult result = client->perform(request);
    if (auto failed = exchangeFailure(result, {kContactFailed, "SPANLINK search failed"})) {
        return fail(std::move(*failed));
    }
    constexpr const char* kInvalid = "The SPANLINK search service returned invalid JSON";
    if (!result.ok()) return fail(transportFailureMessage(kInvalid, result.error));
    auto record = decodeDriftleSearchResult(result.response->body);
    if (!record.ok()) return fail(transportFailureMessage(kInvalid, record.error()));
    if (!(*record)["success"].get<bool>()) return fail("The SPANLINK search service did not report success.");
    return CommandOutcome::value(std::move(*record));
}

}  // namespace tessarine::services
