/*
 * Registers the handler that turns a JSON request into a forged snare. The request text is checked
 * against one schema, the resulting record is copied into a typed forge request, and the forged
 * audio is written to disk before the answer is built from it. Names in the schema and names read
 * from the record must stay the same strings, since nothing but their spelling links them.
 * Rejected input answers 422, a missing file 404 and other standard exceptions 500.
 */
#include "ReforgeRoute.h"

#include "JsonAnswer.h"
#include "LibrarySelection.h"
#include "RegionPreparation.h"
#include "RequestSchema.h"
#include "SnareForge.h"
#include "SnareMasters.h"

namespace tessarine::calix {

using nlohmann::ordered_json;

namespace {

// Required and nullable are opposites here: a required master refuses null, while an optional one
// accepts null and also defaults to it.
FieldSpec masterName(const std::string& name, bool required)
{
    return {name, FieldKind::Text, required, !required, nullptr, {}};
}

FieldSpec number(const std::string& name, double fallback, bool nullable = false)
{
    return {name, FieldKind::Number, false, nullable, nullable ? nlohmann::json(nullptr) : nlohmann::json(fallback), {}};
}

FieldSpec flag(const std::string& name) { return {name, FieldKind::Boolean, false, false, true, {}}; }

const RequestSchema& reforgeSchema()
{
    // Built on the first call and shared by later requests; a function-local static is initialised
    // once even when several server threads arrive together.
    static const RequestSchema schema({
        masterName("transient", true), masterName("body", false), masterName("tail", false),
        number("body_start_ms", 180.0), number("tail_start_ms", 340.0), flag("body_enabled"), flag("tail_enabled"),
        number("transient_body_crossfade_ms", 35.0), number("body_tail_crossfade_ms", 60.0),
        number("transient_pitch", 0.0), number("body_pitch", 0.0), number("tail_pitch", 0.0),
        number("overtone_pitch", 0.0), number("transient_volume", 50.0), number("body_volume", 50.0),
        number("tail_volume", 50.0), number("overtone_volume", 50.0), masterName("overtone", false),
        flag("overtone_enabled"), number("overtone_start_ms", 190.0), number("overtone_trim_start_ms", 0.0),
        number("overtone_trim_end_ms", 0.0, true), number("overtone_fade_in", 0.0), number("overtone_fade_out", 0.0),
    });
    return schema;
}

std::optional<std::string> optionalText(const RequestRecord& record, const std::string& name)
{
    // Null is tested before the text is read, so an optional master that was not named becomes an
    // empty optional instead of an empty string.
    if (record.isNull(name))
        return std::nullopt;
    return record.text(name);
}

SnareForgeRequest forgeRequestFrom(const RequestRecord& record)
{
    // Flattens an empty number to 0.0, which suits the fields that refuse null. Real defaults
    // belong in the schema, such as 180 for body_start_ms, and not here.
    auto value = [&](const char* name) { return record.number(name).value_or(0.0); };
    SnareForgeRequest request;
    request.transient = record.text("transient");
    request.body = optionalText(record, "body");
    request.tail = optionalText(record, "tail");
    request.overtone = optionalText(record, "overtone");
    request.bodyStartMs = value("body_start_ms");
    request.tailStartMs = value("tail_start_ms");
    request.bodyEnabled = record.boolean("body_enabled");
    request.tailEnabled = record.boolean("tail_enabled");
    request.overtoneEnabled = record.boolean("overtone_enabled");
    request.transientBodyCrossfadeMs = value("transient_body_crossfade_ms");
    request.bodyTailCrossfadeMs = value("body_tail_crossfade_ms");
    request.transientPitch = value("transient_pitch");
    request.bodyPitch = value("body_pitch");
    request.tailPitch = value("tail_pitch");
    request.overtonePitch = value("overtone_pitch");
    request.transientVolume = value("transient_volume");
    request.bodyVolume = value("body_volume");
    request.tailVolume = value("tail_volume");
    request.overtoneVolume = value("overtone_volume");
    request.overtoneStartMs = value("overtone_start_ms");
    request.overtoneTrimStartMs = value("overtone_trim_start_ms");
    // Bypasses `value` on purpose: this number may be null, and the forge must be able to tell
    // null from a trim end of 0 ms.
    request.overtoneTrimEndMs = record.number("overtone_trim_end_ms");
    request.overtoneFadeIn = value("overtone_fade_in");
    request.overtoneFadeOut = value("overtone_fade_out");
    return request;
}

void answerForged(httplib::Response& response, const SnareForgeRequest& request, const ForgedFiles& files,
                  const AudioBuffer& forged)
{
    const size_t frames = forged.frameCount();
    // The ordered variant keeps members in the order they are inserted, so the order of the lines
    // below is the order in the answer.
    ordered_json body;
    body["success"] = true;
    body["name"] = files.name;
    // Only the file name goes into the URL, while native_path below carries the whole path of the
    // master.
    body["url"] = "/samples/previews/" + files.previewPath.filename().string();
    body["native_path"] = files.masterPath.string();
    body["sample_rate"] = kForgeRate;
    body["frames"] = frames;
    // The cast forces floating-point division before scaling to milliseconds. At a rate of 48000,
    // 1000 frames would give 20.8333 and be answered as 20.83.
    body["duration_ms"] = roundDecimal(static_cast<double>(frames) / kForgeRate * 1000.0, 2);
    body["waveform"] = create_waveform_data(forged);
    // From here the answer repeats the settings as the forge received them, so a caller who left
    // some out can see the values used.
    body["body_start_ms"] = request.bodyStartMs;
    body["tail_start_ms"] = request.tailStartMs;
    body["transient_body_crossfade_ms"] = request.transientBodyCrossfadeMs;
    body["body_tail_crossfade_ms"] = request.bodyTailCrossfadeMs;
    body["body_enabled"] = request.bodyEnabled;
    body["tail_enabled"] = request.tailEnabled;
    body["overtone_enabled"] = request.overtoneEnabled;
    body["overtone_start_ms"] = request.overtoneStartMs;
    answerJson(response, 200, body);
}

} // namespace

void installReforgeRoute(HelperRouter& router, const HelperFolders& folders)
{
    // Made absolute once, at installation, so a later change of the working directory does not
    // move the folders. The handler captures copies because it outlives this call and the
    // `folders` reference.
    const std::filesystem::path masters = std::filesystem::absolute(folders.masters);
    const std::filesystem::path previews = std::filesystem::absolute(folders.previews);
    router.post("/snare-lab/reforge", [masters, previews](const httplib::Request& http, httplib::Response& response) {
        std::vector<ValidationProblem> problems;
        std::optional<RequestRecord> record = reforgeSchema().validate(http.body, problems);
        // An empty record means the input was refused; `problems` then holds the reasons, and no
        // forging has begun.
        if (!record) {
            response.status = 422;
            response.set_content(validationErrorBody(problems), "application/json");
            return;
        }
        try {
            const SnareForgeRequest request = forgeRequestFrom(*record);
            const AudioBuffer forged = forge_snare(request, masters);
            // Reached only when forging did not throw, so a failed forge does not get as far as
            // writing a master or preview.
            const ForgedFiles files = writeForgedMasterAndPreview(masters, previews, forged);
            answerForged(response, request, files, forged);
        } catch (const MissingFileError& error) {
            // This handler stands before the general one so that a missing file is answered as 404
            // with its own text and without the prefix used for 500.
            answerDetail(response, 404, error.what());
        } catch (const std::exception& error) {
            answerDetail(response, 500, std::string("Snare Lab reforge failed: ") + error.what());
        }
    });
}

} // namespace tessarine::calix
