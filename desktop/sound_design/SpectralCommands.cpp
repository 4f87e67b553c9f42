/*
 * Offers spectral analysis and editing of cached samples as desktop commands. One group works on a
 * sample by its ID: it draws a spectrogram, applies a list of edits in one go or plays a round
 * trip. The other works on an engine session: begin returns its ID, which the image, progress,
 * stroke, undo, redo, history and end commands take. Sessions and their history live in the
 * engine; the code here checks sizes, converts edits into arrays and turns int results into JSON
 * records or messages. Session images leave as JSON text or as a reference to binary data.
 */
#include "SpectralCommands.h"

#include "StatusMessages.h"
#include "shell/PageSamples.h"
#include "platform/BinaryAnswers.h"
#include "platform/JsonValues.h"

#include <tessarine_engine.h>

#include <charconv>
#include <cmath>
#include <map>
#include <string>

namespace tessarine::sound_design {

namespace {

using Messages = StatusMessages;

// Both bounds are inclusive. The test must come before the casts to int and the product of the two
// sizes: at the limits an image has 2048 * 1024 = 2097152 floats, about 8 MB, which fits an int
// with room to spare.
bool imageSizeSupported(std::uint64_t timeBins, std::uint64_t frequencyBins) {
    return timeBins >= 32 && timeBins <= 2048 && frequencyBins >= 32 && frequencyBins <= 1024;
}

// JSON has no notation for infinity or NaN, so those become null. Without a precision, to_chars
// writes the shortest text that reads back as the same float, with a point whatever the locale, so
// 0.1f gives 0.1.
void appendFloat(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, ec == std::errc() ? end : buffer);
}

// Each engine function numbers its own causes, so these tables cannot be merged: an uninitialised
// engine is -3 here, -2 in kBegin and 1 in kRoundtrip. A status added to a function belongs in
// that function's table.
const Messages kSpectrogram = {{-1, "Native CQT output storage is invalid"},
                               {-2, "Native CQT dimensions are outside the supported range"},
                               {-3, "Persistent audio engine is not initialised"},
                               {-4, "Cached sample ID was not found"},
                               {-5, "Cached sample buffer or sample rate is unavailable"},
                               {-6, "Cached sample contains no audio"},
                               {-7, "Native CQT analysis failed"}};
const Messages kEdit = {{-1, "No native spectral edits were supplied"},
                        {-2, "The native spectral gesture is too large"},
                        {-3, "Persistent audio engine is not initialised"},
                        {-4, "Cached sample ID was not found"},
                        {-5, "Cached sample buffer or sample rate is unavailable"},
                        {-6, "Cached sample contains no audio"},
                        {-7, "Native CQT spectral resynthesis failed"}};
const Messages kRoundtrip = {{1, "Persistent audio engine is not initialised"},
                             {2, "Cached sample ID was not found"},
                             {3, "Cached sample buffer is unavailable"}};
const Messages kBegin = {{-1, "Native CQT session output storage is invalid"},
                         {-2, "Persistent audio engine is not initialised"},
                         {-3, "Cached sample ID was not found"},
                         {-4, "Cached sample buffer or sample rate is unavailable"},
                         {-5, "Cached sample contains no audio"},
                         {-6, "Native CQT session analysis failed"}};
const Messages kSessionImage = {{-1, "Native CQT image output storage is invalid"},
                                {-2, "Native CQT dimensions are outside the supported range"},
                                {-3, "Native CQT editing session was not found"},
                                {-4, "Native CQT editing session is unavailable"},
                                {-5, "Native CQT session image generation failed"},
                                {-6, "Native CQT session image was dropped: the audio changed while it was drawn"}};
const Messages kStroke = {{-1, "No native spectral stroke was supplied"},
                          {-2, "The native spectral stroke is too large"},
                          {-3, "Native CQT editing session was not found"},
                          {-4, "Native CQT editing session is unavailable"},
                          {-5, "Native CQT partial resynthesis failed"},
                          {-6, "Native CQT stroke processing failed"}};
const Messages kUndo = {{-1, "Native CQT editing session was not found"},
                        {-2, "There is no spectral stroke to undo"},
                        {-3, "Native CQT undo resynthesis failed"}};
const Messages kRedo = {{-1, "Native CQT editing session was not found"},
                        {-2, "There is no spectral stroke to redo"},
                        {-3, "Native CQT redo resynthesis failed"}};

const Messages kHistory = {{-2, "Native CQT editing session was not found"}};

constexpr const char* kDimensions = "CQT spectrogram dimensions are outside the supported range";

// Refuses the whole list when one edit cannot be read, so a gesture is not applied in part. An
// empty list passes and is left to the later steps.
std::vector<NativeSpectralEdit> decodeEdits(shell::CommandCall& call) {
    const platform::Json& list = call.raw("edits");
    auto fail = [&](const std::string& got) -> std::vector<NativeSpectralEdit> {
        throw shell::ArgumentError("Command " + call.name() +
                                   " received an invalid argument `edits`: expected a list of spectral edits "
                                   "(x, y, radiusX, radiusY, strength, tool), got " + got);
    };
    if (!list.is_array()) return fail(list.type_name());
    std::vector<NativeSpectralEdit> edits;
    edits.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto edit = decodeSpectralEdit(list[i]);
        if (!edit) return fail("an unreadable edit at index " + std::to_string(i));
        edits.push_back(std::move(*edit));
    }
    return edits;
}

}  // namespace

// Writes the JSON straight into one string, without building a tree of up to two million nodes.
// Values {0.5, NaN} with 2 and 1 bins and a duration of 1.5 give
// {"values":[0.5,null],"timeBins":2,"frequencyBins":1,"durationSeconds":1.5}. The number of values
// is not compared with the bins, so the caller must pass their product.
std::string spectrogramAnswer(const std::vector<float>& values, std::uint64_t timeBins, std::uint64_t frequencyBins,
                              float durationSeconds) {
    std::string out;
    // An estimate of 12 bytes per value and 96 for the fixed parts. It only saves regrowing the
    // string; longer output still works.
    out.reserve(values.size() * 12 + 96);
    out += "{\"values\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        appendFloat(out, values[i]);
    }
    out += "],\"timeBins\":" + std::to_string(timeBins) + ",\"frequencyBins\":" + std::to_string(frequencyBins) +
           ",\"durationSeconds\":";
    appendFloat(out, durationSeconds);
    out += '}';
    return out;
}

CommandOutcome read_cqt_spectrogram(std::int32_t sampleId, std::uint64_t timeBins, std::uint64_t frequencyBins) {
    if (!imageSizeSupported(timeBins, frequencyBins)) return CommandOutcome::failure(kDimensions);
    // The engine gets only the pointer and the two sizes, so the buffer must hold at least their
    // product.
    std::vector<float> values(timeBins * frequencyBins, 0.0f);
    float duration = 0.0f;
    const int status = tessarine_engine_get_cqt_spectrogram(sampleId, values.data(), (int) timeBins,
                                                            (int) frequencyBins, &duration);
    if (status != 0) return failureFor(status, kSpectrogram, "Unknown native CQT analysis error: ");
    return CommandOutcome::rawJson(spectrogramAnswer(values, timeBins, frequencyBins, duration));
}

CommandOutcome create_cqt_spectral_edit(std::int32_t sampleId, const std::vector<NativeSpectralEdit>& edits) {
    SpectralEditArrays arrays;
    // Edits that do not convert end the command here with the converter's own text, before the
    // engine is called.
    if (auto failure = convertSpectralEdits(edits, arrays)) return CommandOutcome::failure(*failure);
    const int result = tessarine_engine_create_cqt_spectral_edit(sampleId, arrays.points.data(), arrays.modes.data(),
                                                                 (int) arrays.modes.size());
    return idAnswer(result, kEdit, "Unknown native CQT edit error: ");
}

CommandOutcome play_gaborator_roundtrip(std::int32_t sampleId) {
    const int status = tessarine_engine_play_cached_gaborator_roundtrip(sampleId);
    if (status == 0) return CommandOutcome::none();
    return failureFor(status, kRoundtrip, "Unknown Gaborator round-trip error: ");
}

CommandOutcome begin_cqt_spectral_session(std::int32_t sampleId) {
    int working = 0;
    float duration = 0.0f;
    const int result = tessarine_engine_begin_cqt_spectral_session(sampleId, &working, &duration);
    // The result doubles as ID and status: 1 and up is the session, anything lower is a failure. A
    // 0 has no entry in kBegin and is left to the fallback text.
    if (result < 1) return failureFor(result, kBegin, "Unknown native CQT session error: ");
    platform::Json record = platform::Json::object();
    record["sessionId"] = result;
    record["outputCacheId"] = working;
    record["durationSeconds"] = platform::jsonFloat(duration);
    return CommandOutcome::value(std::move(record));
}

CommandOutcome read_cqt_spectral_session(std::int32_t sessionId, std::uint64_t timeBins, std::uint64_t frequencyBins,
                                         platform::BinaryAnswers* binary) {
    if (!imageSizeSupported(timeBins, frequencyBins)) return CommandOutcome::failure(kDimensions);
    std::vector<float> values(timeBins * frequencyBins, 0.0f);
    const int status = tessarine_engine_get_cqt_spectral_session_image(sessionId, values.data(), (int) timeBins,
                                                                       (int) frequencyBins);
    if (status != 0) return failureFor(status, kSessionImage, "Unknown native CQT session image error: ");
    // The session image call yields no duration, so both forms answer 0; the real one comes with
    // the record of the begin command.
    if (binary == nullptr) return CommandOutcome::rawJson(spectrogramAnswer(values, timeBins, frequencyBins, 0.0f));
    auto bytes = platform::finiteFloat32Bytes(values);
    // Bytes are stored only if the conversion gave any, and an empty result of either step ends in
    // the one failure below. They are handed over by move, since an image can reach 8 MB.
    auto reference = bytes ? binary->put(std::move(*bytes)) : std::nullopt;
    if (!reference) return CommandOutcome::failure("The spectrogram image is too large to hand to the page");
    platform::Json record = platform::Json::object();
    record["valuesReference"] = *reference;
    record["timeBins"] = timeBins;
    record["frequencyBins"] = frequencyBins;
    record["durationSeconds"] = 0;
    return CommandOutcome::value(std::move(record));
}

// Like create_cqt_spectral_edit, but for a running session: the conversion is the same, while the
// first argument is a session ID and the codes are read from kStroke.
CommandOutcome apply_cqt_spectral_session_stroke(std::int32_t sessionId, const std::vector<NativeSpectralEdit>& edits) {
    SpectralEditArrays arrays;
    if (auto failure = convertSpectralEdits(edits, arrays)) return CommandOutcome::failure(*failure);
    const int result = tessarine_engine_apply_cqt_spectral_session_stroke(sessionId, arrays.points.data(),
                                                                          arrays.modes.data(), (int) arrays.modes.size());
    return idAnswer(result, kStroke, "Unknown native CQT stroke error: ");
}

// An empty history is reported as a failure with code -2, not passed over; redo below does the
// same.
CommandOutcome undo_cqt_spectral_session(std::int32_t sessionId) {
    return idAnswer(tessarine_engine_undo_cqt_spectral_session(sessionId), kUndo, "Unknown native CQT undo error: ");
}

CommandOutcome redo_cqt_spectral_session(std::int32_t sessionId) {
    return idAnswer(tessarine_engine_redo_cqt_spectral_session(sessionId), kRedo, "Unknown native CQT redo error: ");
}

// The counts come through the two out parameters and are answered only on status 0, so the zeros
// they start with are not passed off as a real history when the call fails.
CommandOutcome read_cqt_spectral_session_history(std::int32_t sessionId) {
    int undoSteps = 0;
    int redoSteps = 0;
    const int status = tessarine_engine_get_cqt_spectral_session_history(sessionId, &undoSteps, &redoSteps);
    if (status != 0) return failureFor(status, kHistory, "Unknown native CQT history error: ");
    platform::Json record = platform::Json::object();
    record["undoSteps"] = undoSteps;
    record["redoSteps"] = redoSteps;
    return CommandOutcome::value(std::move(record));
}

// Ending a session twice succeeds, so callers need not ask first whether it still exists. Other
// codes are reported by number.
CommandOutcome end_cqt_spectral_session(std::int32_t sessionId) {
    const int status = tessarine_engine_end_cqt_spectral_session(sessionId);
    // An unknown session counts as already closed.
    if (status == 0 || status == 1) return CommandOutcome::none();
    return CommandOutcome::failure("Unknown native CQT session close error: " + std::to_string(status));
}

CommandOutcome read_cqt_spectral_session_progress(std::int32_t sessionId) {
    float share = 0.0f;
    const int status = tessarine_engine_get_cqt_spectral_session_progress(sessionId, &share);
    // This function's code for a missing session is -3, where kHistory has -2, so that table
    // cannot be used here.
    if (status == -3) return CommandOutcome::failure("Native CQT editing session was not found");
    if (status != 0) return CommandOutcome::failure("Unknown native CQT session progress error: " + std::to_string(status));
    platform::Json record = platform::Json::object();
    record["share"] = platform::jsonFloat(share);
    return CommandOutcome::value(std::move(record));
}

void registerSpectralCommands(shell::DesktopRoom& room) {
    using shell::CommandCall;
    using shell::CommandMode;
    auto& c = room.commands;
    c.add("read_cqt_spectrogram", CommandMode::Ordered, [](CommandCall& call) {
        // The arguments go into locals one by one, with only the last read inside the call,
        // because C++ does not fix the order in which function arguments are evaluated. The first
        // bad one in the written order is then the one reported.
        const auto id = call.integer("sampleId");
        const auto w = call.size("timeBins");
        return read_cqt_spectrogram(id, w, call.size("frequencyBins"));
    }, kSpectralPictureLane);
    c.add("create_cqt_spectral_edit", CommandMode::Ordered, [](CommandCall& call) {
        const auto id = call.integer("sampleId");
        return create_cqt_spectral_edit(id, decodeEdits(call));
    });
    c.add("play_gaborator_roundtrip", CommandMode::Ordered,
          [](CommandCall& call) { return play_gaborator_roundtrip(call.integer("sampleId")); });
    c.add("begin_cqt_spectral_session", CommandMode::Ordered, [](CommandCall& call) {
        // begin_cqt_spectral_session is an argument, so it has finished before keepPageSession
        // sees its outcome. The session kind must match the one in the end command below, or the
        // two would not refer to the same session.
        return shell::keepPageSession(call, shell::EngineSession::Spectral, begin_cqt_spectral_session(call.integer("sampleId")));
    });
    c.add("read_cqt_spectral_session", CommandMode::Ordered, [](CommandCall& call) {
        const auto id = call.integer("sessionId");
        const auto w = call.size("timeBins");
        const auto h = call.size("frequencyBins");
        // The page asks for the values as a binary answer (little-endian
        // 32-bit floats, frequency rows); other callers get them in JSON.
        auto binary = call.optionalFlag("binaryValues").value_or(false) ? call.state<platform::BinaryAnswers>() : nullptr;
        // The local `binary` holds on to the answer store until the read returns, as only a plain
        // pointer is passed on and it is not kept. A null pointer selects the JSON form.
        return read_cqt_spectral_session(id, w, h, binary.get());
    }, kSpectralPictureLane);
    // The only command here registered as Async; the others in this function are Ordered.
    c.add("read_cqt_spectral_session_progress", CommandMode::Async,
          [](CommandCall& call) { return read_cqt_spectral_session_progress(call.integer("sessionId")); });
    c.add("apply_cqt_spectral_session_stroke", CommandMode::Ordered, [](CommandCall& call) {
        const auto id = call.integer("sessionId");
        return apply_cqt_spectral_session_stroke(id, decodeEdits(call));
    });
    c.add("undo_cqt_spectral_session", CommandMode::Ordered,
          [](CommandCall& call) { return undo_cqt_spectral_session(call.integer("sessionId")); });
    c.add("redo_cqt_spectral_session", CommandMode::Ordered,
          [](CommandCall& call) { return redo_cqt_spectral_session(call.integer("sessionId")); });
    c.add("read_cqt_spectral_session_history", CommandMode::Ordered,
          [](CommandCall& call) { return read_cqt_spectral_session_history(call.integer("sessionId")); });
    c.add("end_cqt_spectral_session", CommandMode::Ordered, [](CommandCall& call) {
        const auto id = call.integer("sessionId");
        // The session is ended first, and the outcome goes to forgetPageSession together with the
        // ID, so that function can tell whether the end succeeded.
        return shell::forgetPageSession(call, shell::EngineSession::Spectral, id, end_cqt_spectral_session(id));
    });
}

}  // namespace tessarine::sound_design
