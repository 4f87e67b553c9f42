/*
 * Registers the desktop commands that play, refresh and export a composite preview, and joins them
 * with the audition commands in registerKilnworthCommands. Each command decodes the same tuple of
 * preview values from its call and passes it to one function of the engine, whose int status
 * becomes an empty answer or a failure text. The export goes further: it lets the engine render to
 * a private file, post-processes that file and answers with the final path.
 */
#include "KilnworthCommands.h"
#include "StatusMessages.h"
#include "UnicodeText.h"
#include "platform/RenderFolder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessarine::sound_design {

namespace {

namespace fs = std::filesystem;
using shell::CommandCall;
using shell::CommandMode;
using shell::CommandOutcome;

// Codes 1-6 are shared; each command has its own 7 and fallback.
StatusMessages previewMessages(const char* failedDuringProcessing) {
    return {{1, "Persistent audio engine is not initialised"},
            {2, "Kilnworth outgoing cached sample ID was not found"},
            {3, "Kilnworth incoming cached sample ID was not found"},
            {4, "Kilnworth cached buffer is unavailable"},
            {5, "Kilnworth sample rate is invalid"},
            {6, "Kilnworth source contains invalid audio data"},
            {7, failedDuringProcessing}};
}

const StatusMessages kPlay = previewMessages("Native Kilnworth composite preview failed during processing");
const StatusMessages kRefresh = previewMessages("Native Kilnworth composite refresh failed during processing");
const StatusMessages kExport = [] {
    StatusMessages messages = previewMessages("Native Kilnworth composite render failed during processing");
    messages.insert({{8, "Native Kilnworth export path is empty"},
                     {9, "Native Kilnworth WAV file could not be opened"},
                     {10, "Native Kilnworth WAV writer could not be created"},
                     {11, "Native Kilnworth WAV write failed"}});
    return messages;
}();

CommandOutcome nullOr(int status, const StatusMessages& messages, const char* unknown) {
    if (status == 0) return CommandOutcome::none();
    return failureFor(status, messages, unknown);
}

// The export call's second set of arguments, kept apart from the preview values because they go to
// engine.postProcessFile after the render and not into the render itself.
struct PostProcess {
    float ombraEx;
    float vrennAmount;
    std::string vrennMode;
    int carvexFxOrder;
};

// The export is written to a private name and renamed to
// tessarine_kilnworth_<ms>.wav in the render folder, a name reserved
// exclusively first, so two exports within one millisecond never share a
// file. A failed render or post-process leaves no file behind.
CommandOutcome exportPreview(const KilnworthEngine& engine, const KilnworthPreviewValues& values,
                             const PostProcess& post) {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    // Must come before the cast to unsigned below, which would turn a negative time into a huge
    // stamp: -1 ms would become 18446744073709551615.
    if (sinceEpoch.count() < 0)
        return CommandOutcome::failure("System clock error: the system clock is before the Unix epoch");
    const auto ms = (std::uint64_t) std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    try {
        // Only the exception matters here, the returned folder is not used: a folder that cannot
        // be prepared gets its own message.
        platform::renderFolder();
    } catch (const std::exception& e) {
        return CommandOutcome::failure(std::string("Could not prepare the private render folder: ") + e.what());
    }
    const auto nameFor = [](std::uint64_t millis) { return "tessarine_kilnworth_" + std::to_string(millis) + ".wav"; };
    int status = 0;
    std::optional<std::string> failure;  // the path's or the post-process's
    const platform::NewRenderFile file = platform::produceNewRenderFile(ms, nameFor, [&](const fs::path& partial) {
        const std::string path = storage::lossy_utf8(partial);
        // c_str() ends at the first zero byte, so a path holding one would send the engine to a
        // different, shorter name.
        if (path.find('\0') != std::string::npos) {
            failure = "Invalid Kilnworth export path";
            return false;
        }
        status = callWithPreviewValues<const char*>(engine.exportPreview, values, path.c_str());
        if (status != 0) return false;
        failure = engine.postProcessFile(path, post.ombraEx, post.vrennAmount, post.vrennMode, post.carvexFxOrder);
        return !failure.has_value();
    });
    // The most specific cause is reported first. A failed callback may leave the file not ok as
    // well, so file.error is used only when neither the render nor the post-process gave a reason.
    if (status != 0) return failureFor(status, kExport, "Unknown Kilnworth export error: ");
    if (failure) return CommandOutcome::failure(*failure);
    if (!file.ok()) return CommandOutcome::failure("Could not create the Kilnworth export file: " + file.error);
    return CommandOutcome::value(storage::lossy_utf8(file.path));
}

}  // namespace

void registerKilnworthPreviewCommands(shell::DesktopRoom& room, const KilnworthEngine& engine) {
    auto& c = room.commands;
    // The engine is captured by value: registerKilnworthCommands(room) passes a temporary that is
    // gone by the time the command runs.
    c.add("play_kilnworth_preview", CommandMode::Ordered, [engine](CommandCall& call) {
        const auto values = decodePreviewValues(call);
        const int loop = call.flag("loopEnabled") ? 1 : 0;
        // The explicit int makes the expected function type the 57 values plus one trailing int,
        // so an engine function of another shape fails to compile.
        return nullOr(callWithPreviewValues<int>(engine.playPreview, values, loop), kPlay,
                      "Unknown Kilnworth preview error: ");
    });
    c.add("refresh_kilnworth_preview", CommandMode::Ordered, [engine](CommandCall& call) {
        const auto values = decodePreviewValues(call);
        return nullOr(callWithPreviewValues<>(engine.refreshPreview, values), kRefresh,
                      "Unknown Kilnworth preview refresh error: ");
    });
    c.add("export_kilnworth_preview", CommandMode::Ordered, [engine](CommandCall& call) {
        const auto values = decodePreviewValues(call);
        // The numeric fields have no initial value, so a field added to PostProcess must also be
        // read here before exportPreview uses it.
        PostProcess post;
        post.ombraEx = call.real("ombraEx");
        post.vrennAmount = call.real("vrennAmount");
        post.vrennMode = call.text("vrennMode");
        post.carvexFxOrder = call.integer("carvexFxOrder");
        return exportPreview(engine, values, post);
    });
}

void registerKilnworthCommands(shell::DesktopRoom& room) { registerKilnworthCommands(room, KilnworthEngine{}); }

void registerKilnworthCommands(shell::DesktopRoom& room, const KilnworthEngine& engine) {
    registerKilnworthPreviewCommands(room, engine);
    registerKilnworthAuditionCommands(room, engine);
}

}  // namespace tessarine::sound_design
