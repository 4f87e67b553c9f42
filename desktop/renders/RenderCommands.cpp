/*
 * Connects the render functions to the command registry of a room. Each handler reads its named
 * arguments from the call, runs one function and turns what comes back into a CommandOutcome.
 * Functions that return a Result go through the two answer helpers, which pass an error on as the
 * command's failure. The shared audio cache is fetched from the call's state by the handlers that
 * need it.
 */
#include "RenderCommands.h"
#include "RenderFiles.h"

#include "platform/Application.h"
#include "platform/JsonValues.h"

namespace tessarine::renders {

using shell::CommandCall;
using shell::CommandMode;
using shell::CommandOutcome;

namespace {

// wire runs only on success, so a converter may count on having a value. It can be any callable
// whose result CommandOutcome::value accepts.
template <typename T, typename Wire>
CommandOutcome answer(const Result<T>& result, Wire wire) {
    if (!result) return CommandOutcome::failure(result.error());
    return CommandOutcome::value(wire(*result));
}

CommandOutcome answerText(const Result<std::string>& result) {
    return answer(result, [](const std::string& text) { return platform::Json(text); });
}

}  // namespace

void registerRenderCommands(shell::DesktopRoom& room) {
    auto& commands = room.commands;
    commands.add("process_wav_gain", CommandMode::Ordered, [](CommandCall& call) {
        const std::string input = call.text("inputPath"), output = call.text("outputPath");
        const float gain = call.real("gain");
        return answerText(process_wav_gain(input, output, gain));
    });
    commands.add("process_audio_file", CommandMode::Ordered, [](CommandCall& call) {
        const std::string input = call.text("inputPath"), output = call.text("outputPath");
        const std::string operation = call.text("operation");
        const float amount = call.real("amount");
        return answerText(process_audio_file(input, output, operation, amount));
    });
    commands.add("process_audio_gain", CommandMode::Ordered, [](CommandCall& call) {
        std::vector<float> samples = call.reals("samples");
        const float gain = call.real("gain");
        // The samples are moved because they are not needed again, which spares a copy of the
        // whole array.
        const std::vector<float> out = process_audio_gain(std::move(samples), gain);
        return CommandOutcome::value(platform::jsonFloatArray(out.data(), out.size()));
    });
    commands.add("read_desktop_waveform", CommandMode::Ordered, [](CommandCall& call) {
        const std::string input = call.text("inputPath");
        const std::uint64_t points = call.size("points");
        // An absent previewSeconds stays an empty optional and is passed on as such, distinct from
        // 0.
        const std::optional<float> preview = call.optionalReal("previewSeconds");
        const bool spectrogram = call.flag("includeSpectrogram");
        const auto cache = call.state<storage::LibraryAudioCache>();
        return answer(read_desktop_waveform(*cache, input, points, preview, spectrogram),
                      [](const DesktopWaveformData& data) { return to_wire(data); });
    });
    commands.add("export_cached_audio", CommandMode::Ordered,
                 [](CommandCall& call) { return answerText(export_cached_audio(call.integer("sampleId"))); });
    // File I/O of any length: on the blocking pool, never holding a task-pool worker.
    commands.add("copy_native_audio_file", CommandMode::Blocking, [](CommandCall& call) {
        return answerText(copy_native_audio_file(call.text("inputPath"), call.text("outputPath")));
    });
    commands.add("empty_desktop_cache", CommandMode::Ordered, [](CommandCall& call) {
        const auto cache = call.state<storage::LibraryAudioCache>();
        std::optional<std::filesystem::path> appCache;
        // An empty cache path must not be passed on: joined with "workspace-runtime" it would name
        // a folder relative to the current directory, and that folder would be deleted. Without an
        // application or a path the optional stays empty and that step is skipped.
        if (call.app() && !call.app()->paths().cache.empty()) appCache = call.app()->paths().cache;
        return answer(empty_desktop_cache(*cache, appCache),
                      [](const EmptyDesktopCacheResult& result) { return to_wire(result); });
    });
}

}  // namespace tessarine::renders
