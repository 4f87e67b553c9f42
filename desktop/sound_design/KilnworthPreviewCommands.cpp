#include "KilnworthCommands.h"
#include "StatusMessages.h"
#include "UnicodeText.h"
#include "platform/RenderFolder.h"

#include <chrono>
#include <cstdint>

namespace tessarine::sound_design {

namespace {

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

struct PostProcess {
    float ombraEx;
    float vrennAmount;
    std::string vrennMode;
    int carvexFxOrder;
};

// The export file's path as text: tessarine_kilnworth_<ms>.wav in the render folder.
std::optional<CommandOutcome> exportPath(std::string& path) {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    if (sinceEpoch.count() < 0)
        return CommandOutcome::failure("System clock error: the system clock is before the Unix epoch");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    std::filesystem::path folder;
    try {
        folder = platform::renderFolder();
    } catch (const std::exception& e) {
        return CommandOutcome::failure(std::string("Could not prepare the private render folder: ") + e.what());
    }
    path = storage::lossy_utf8(folder / ("tessarine_kilnworth_" + std::to_string((std::uint64_t) ms) + ".wav"));
    if (path.find('\0') != std::string::npos) return CommandOutcome::failure("Invalid Kilnworth export path");
    return std::nullopt;
}

CommandOutcome exportPreview(const KilnworthEngine& engine, const KilnworthPreviewValues& values,
                             const PostProcess& post) {
    std::string path;
    if (auto failed = exportPath(path)) return *failed;
    const int status = callWithPreviewValues<const char*>(engine.exportPreview, values, path.c_str());
    // Whatever the engine left at the path stays there.
    if (status != 0) return failureFor(status, kExport, "Unknown Kilnworth export error: ");
    if (auto failed = engine.postProcessFile(path, post.ombraEx, post.vrennAmount, post.vrennMode, post.carvexFxOrder))
        return CommandOutcome::failure(*failed);
    return CommandOutcome::value(path);
}

}  // namespace

void registerKilnworthPreviewCommands(shell::DesktopRoom& room, const KilnworthEngine& engine) {
    auto& c = room.commands;
    c.add("play_kilnworth_preview", CommandMode::Ordered, [engine](CommandCall& call) {
        const auto values = decodePreviewValues(call);
        const int loop = call.flag("loopEnabled") ? 1 : 0;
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
