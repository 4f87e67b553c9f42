/*
 * Carries out and registers the processing rack commands: live settings, playback and file renders
 * go to the audio engine, impulse-response names are read from it, and rack presets are kept in a
 * JSON file in the application data folder. The engine is reached through C functions, so settings
 * are checked for zero bytes first and int statuses become messages through one table per
 * function. Renders and preset saves both write to a temporary name before the final one appears.
 * registerRackCommands reads the arguments from each call and hands them to the plain functions.
 */
#include "RackCommands.h"

#include "EditSessionCommands.h"
#include "StatusMessages.h"
#include "StoreFiles.h"
#include "UnicodeText.h"
#include "platform/Application.h"
#include "platform/PathNames.h"
#include "platform/RenderFolder.h"

#include <nlohmann/json.hpp>
#include <tessarine_engine.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

namespace tessarine::sound_design {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNulSettings = "Processing settings contain an invalid null byte";
constexpr const char* kFallbackStem = "TSSRN_SAMPLE_v1";
// Counts characters of the stem, not bytes. Each becomes one ASCII character, so a sanitised name
// has at most 80 characters plus ".wav".
constexpr std::size_t kStemLimit = 80;

const StatusMessages kUpdate = {{1, "No processing settings were supplied"}, {2, "Processing settings JSON is invalid"}};
const StatusMessages kPlay = {{1, "Persistent audio engine is not initialised"},
                              {2, "Cached sample ID was not found"},
                              {3, "Cached sample buffer is unavailable"},
                              {4, "Processing settings JSON is invalid"}};
// The codes are not shared between the tables: invalid settings JSON is 2 for an update, 4 for
// playback and -5 for a render, so each status must be looked up in its own function's table.
const StatusMessages kRender = {{-1, "Processing settings or output path were not supplied"},
                                {-2, "Cached sample ID was not found"},
                                {-3, "Cached sample buffer is unavailable"},
                                {-4, "Cached sample rate is invalid"},
                                {-5, "Processing settings JSON is invalid"},
                                {-6, "Could not open the processed WAV for writing"},
                                {-7, "Could not create the processed WAV writer"},
                                {-8, "Failed while writing the processed WAV"}};

// A std::string may hold a zero byte, but c_str() ends at it for the engine, which would then see
// cut-off text. Callers refuse such text instead.
bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Gives the length that a lead byte announces, so 0xC3 gives 2 and 0xE2 gives 3. A stray
// continuation byte or an impossible lead counts as 1, so a caller stepping by the result always
// moves on.
std::size_t utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

CommandOutcome withError(const char* message, const std::string& error) {
    return CommandOutcome::failure(std::string(message) + ": " + error);
}

// An empty optional means success, and only then is `out` set. The folder is created here, so
// loading creates it too; one that already exists is no error.
std::optional<CommandOutcome> presetsPath(const fs::path& dataFolder, fs::path& out) {
    if (dataFolder.empty())
        return withError("Could not locate TESSARINE app data", "The application's local data folder is unknown");
    std::error_code error;
    fs::create_directories(dataFolder, error);
    if (error) return withError("Could not create TESSARINE app data directory", error.message());
    out = dataFolder / "rack-presets.json";
    return std::nullopt;
}

// Returns the parser's message, or an empty string when the text is valid JSON. isArray is written
// only on success, so callers start it at false.
std::string parseError(const std::string& text, bool& isArray) {
    try {
        isArray = nlohmann::json::parse(text).is_array();
        return {};
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
}

// The process ID keeps two running applications apart and the counter two saves in one process,
// giving names such as .rack-presets.json.4242.0.tmp. The file sits in the target's own folder
// because a rename cannot cross file systems. Prefix and suffix must stay in step with the sweep
// in save_processing_rack_presets.
fs::path presetsTempPath(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    return target.parent_path() / (".rack-presets.json." + std::to_string(::getpid()) + "." +
                                   std::to_string(counter.fetch_add(1)) + ".tmp");
}

fs::path appDataFolder(const shell::CommandCall& call) {
    return call.app() ? call.app()->paths().data : fs::path();
}

}  // namespace

// Maps each character of the stem to itself if it is an ASCII letter, digit or hyphen and to an
// underscore otherwise, then trims underscores from both ends. The stem "Kick Loop!" becomes
// "Kick_Loop_" and then "Kick_Loop.wav".
std::string processingOutputName(const std::string& outputName) {
    const std::string stem = platform::pathStem(outputName).value_or(std::string());
    std::string mapped;
    std::size_t scalars = 0;
    for (std::size_t i = 0; i < stem.size() && scalars < kStemLimit; ++scalars) {
        const unsigned char c = (unsigned char) stem[i];
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        mapped += kept ? (char) c : '_';
        // Steps over a whole UTF-8 character, so "é" with its two bytes yields one underscore. A
        // sequence cut short at the end only carries i past the size, which ends the loop.
        i += utf8Length(c);
    }
    const auto first = mapped.find_first_not_of('_');
    if (first == std::string::npos) return std::string(kFallbackStem) + ".wav";
    const auto last = mapped.find_last_not_of('_');
    return mapped.substr(first, last - first + 1) + ".wav";
}

CommandOutcome update_processing_rack(const std::string& settingsJson) {
    if (holdsNul(settingsJson)) return CommandOutcome::failure(kNulSettings);
    const int status = tessarine_engine_update_processing_rack(settingsJson.c_str());
    if (status == 0) return CommandOutcome::none();
    return failureFor(status, kUpdate, "Unknown processing-rack update error: ");
}

CommandOutcome play_cached_audio_with_processing(std::int32_t sampleId, const std::string& settingsJson, float volume,
                                                 bool loopAudio) {
    if (holdsNul(settingsJson)) return CommandOutcome::failure(kNulSettings);
    const int status =
        tessarine_engine_play_cached_with_processing(sampleId, settingsJson.c_str(), volume, loopAudio ? 1 : 0);
    if (status == 0) return CommandOutcome::none();
    return failureFor(status, kPlay, "Unknown native processing preview error: ");
}

CommandOutcome render_processing_rack(std::int32_t sampleId, const std::string& settingsJson,
                                      const std::string& outputName) {
    // Checked here because renderProcessingRackAt does not look at the settings again.
    if (holdsNul(settingsJson)) return CommandOutcome::failure(kNulSettings);
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    if (sinceEpoch.count() < 0)
        return CommandOutcome::failure("Could not create processing timestamp: the system clock is before the Unix epoch");
    const auto stamp = (std::uint64_t) std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
    return renderProcessingRackAt(sampleId, settingsJson, outputName, stamp);
}

// The engine writes to a private name beside the final one, which is reserved
// exclusively first; a name already taken moves the stamp on by one.
CommandOutcome renderProcessingRackAt(std::int32_t sampleId, const std::string& settingsJson,
                                      const std::string& outputName, std::uint64_t stamp) {
    const std::string name = processingOutputName(outputName);
    // The stamp comes before the name, so moving on from a taken name needs only the next number:
    // tessarine_processing_5_Kick.wav is followed by tessarine_processing_6_Kick.wav.
    const auto nameFor = [&name](std::uint64_t at) { return "tessarine_processing_" + std::to_string(at) + "_" + name; };

    fs::path folder;
    try {
        folder = platform::renderFolder();
    } catch (const std::exception& e) {
        return withError("Could not prepare the private render folder", e.what());
    }
    // Every candidate and the private name differ from this one only in ASCII.
    const std::string path = (folder / nameFor(stamp)).string();
    // Both tests run before the engine is called, since nativePath goes back as text and the
    // engine takes the path as a C string.
    if (!storage::is_valid_utf8(path)) return CommandOutcome::failure("Temporary processing path is not valid UTF-8");
    if (holdsNul(path)) return CommandOutcome::failure("Temporary processing path contains an invalid null byte");

    int status = 0;
    const platform::NewRenderFile file = platform::produceNewRenderFile(stamp, nameFor, [&](const fs::path& partial) {
        status = tessarine_engine_render_cached_with_processing(sampleId, settingsJson.c_str(), partial.c_str());
        return status == 0;
    });
    // The engine's status comes first, as it names the cause. If the callback never ran, status is
    // still 0 and file.error gives the reason.
    if (status != 0) return failureFor(status, kRender, "Unknown native processing render error: ");
    if (!file.ok()) return withError("Could not create the processing render file", file.error);
    platform::Json result = platform::Json::object();
    result["name"] = name;
    result["nativePath"] = file.path.string();
    return CommandOutcome::value(std::move(result));
}

CommandOutcome listImpulseResponses(const ImpulseResponseSource& source) {
    const int count = source.count();
    if (count < 0) return CommandOutcome::failure("The native SPACE IR scanner failed");
    if (count > 4096) return CommandOutcome::failure("The native SPACE IR scanner returned an invalid count");
    platform::Json list = platform::Json::array();
    for (int index = 0; index < count; ++index) {
        // A null buffer of capacity 0 asks only for the size. The size includes the closing zero
        // byte, so below 2 there is no name; such an entry is left out, and the list may be
        // shorter than count.
        const int size = source.name(index, nullptr, 0);
        if (size < 2 || size > 32768) continue;
        std::vector<char> buffer((std::size_t) size, '\0');
        // The folder may have changed between the two calls.
        if (source.name(index, buffer.data(), size) < 2) continue;
        // Ends the text even if the name grew between the calls; a shorter one ends at its own
        // zero byte, as the string_view stops at the first.
        buffer.back() = '\0';
        const std::string file = storage::lossy_utf8(std::string_view(buffer.data()));
        std::string stem = platform::pathStem(file).value_or(std::string());
        platform::Json entry = platform::Json::object();
        entry["file"] = file;
        entry["name"] = stem.empty() ? file : stem;
        list.push_back(std::move(entry));
    }
    return CommandOutcome::value(std::move(list));
}

CommandOutcome list_desktop_impulse_responses() {
    return listImpulseResponses({[] { return tessarine_engine_get_space_ir_count(); },
                                 [](int index, char* buffer, int capacity) {
                                     return tessarine_engine_get_space_ir_name(index, buffer, capacity);
                                 }});
}

CommandOutcome load_processing_rack_presets(const fs::path& dataFolder) {
    fs::path file;
    if (auto failed = presetsPath(dataFolder, file)) return *failed;
    std::error_code error;
    // Having no preset file yet is a normal state, so the answer is empty and not a failure.
    if (!fs::is_regular_file(file, error)) return CommandOutcome::none();
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Reading through rdbuf() leaves the state of `in` alone, so this catches a file that did not
    // open: the constructor then sets failbit, not eofbit.
    if (!in.good() && !in.eof())
        return withError("Could not read processing-rack presets", "the file could not be read");
    const std::string content = text.str();
    if (!storage::is_valid_utf8(content))
        return withError("Could not read processing-rack presets", "stream did not contain valid UTF-8");
    bool isArray = false;
    if (auto failed = parseError(content, isArray); !failed.empty())
        return withError("Processing-rack preset file is invalid", failed);
    if (!isArray) return CommandOutcome::failure("Processing-rack preset file must contain a JSON array");
    // The page gets the file's text as a string and parses it itself.
    return CommandOutcome::value(content);
}

CommandOutcome save_processing_rack_presets(const fs::path& dataFolder, const std::string& presetsJson) {
    bool isArray = false;
    // The presets are checked before the disk is touched, so refused text neither creates the
    // folder nor replaces the file. What is written is the given text itself, not a re-serialised
    // copy.
    if (auto failed = parseError(presetsJson, isArray); !failed.empty())
        return withError("Processing-rack preset JSON is invalid", failed);
    if (!isArray) return CommandOutcome::failure("Processing-rack presets must be a JSON array");
    fs::path file;
    if (auto failed = presetsPath(dataFolder, file)) return *failed;
    // Written beside the file and renamed over it: a failed save keeps the
    // previous presets whole. Leftovers of saves cut short go first.
    storage::sweep_temp_files(file.parent_path(), [](const std::string& name) {
        return name.rfind(".rack-presets.json.", 0) == 0 && name.size() > 4 && name.ends_with(".tmp");
    });
    const auto bytes = std::span<const std::uint8_t>((const std::uint8_t*) presetsJson.data(), presetsJson.size());
    const auto failed = storage::write_file_atomically(file, presetsTempPath(file), bytes);
    if (!failed) return CommandOutcome::none();
    // The step that failed chooses the wording; whatever is neither creating nor writing the
    // temporary file falls under the default.
    switch (failed->step) {
        case storage::AtomicWriteStep::CreateTemp:
            return withError("Could not open processing-rack preset file", failed->error);
        case storage::AtomicWriteStep::Write: return withError("Could not save processing-rack presets", failed->error);
        default: return withError("Could not finalise processing-rack presets", failed->error);
    }
}

void registerRackCommands(shell::DesktopRoom& room) {
    using shell::CommandCall;
    using shell::CommandMode;
    auto& c = room.commands;
    c.add("update_processing_rack", CommandMode::Ordered,
          [](CommandCall& call) { return update_processing_rack(call.text("settingsJson")); });
    c.add("play_cached_audio_with_processing", CommandMode::Ordered, [](CommandCall& call) {
        // Each argument but the last is read into a local first, because C++ leaves the evaluation
        // order of function arguments open. This way the first bad argument in the written order
        // is the one reported.
        const auto id = call.integer("sampleId");
        const auto settings = call.text("settingsJson");
        const float volume = call.real("volume");
        return play_cached_audio_with_processing(id, settings, volume, call.flag("loopAudio"));
    });
    c.add("render_processing_rack", CommandMode::Ordered, [](CommandCall& call) {
        const auto id = call.integer("sampleId");
        const auto settings = call.text("settingsJson");
        return render_processing_rack(id, settings, call.text("outputName"));
    });
    c.add("list_desktop_impulse_responses", CommandMode::Ordered,
          [](CommandCall&) { return list_desktop_impulse_responses(); });
    c.add("load_processing_rack_presets", CommandMode::Ordered,
          [](CommandCall& call) { return load_processing_rack_presets(appDataFolder(call)); });
    c.add("save_processing_rack_presets", CommandMode::Ordered, [](CommandCall& call) {
        const auto presets = call.text("presetsJson");
        return save_processing_rack_presets(appDataFolder(call), presets);
    });
    registerEditSessionCommands(room);
}

}  // namespace tessarine::sound_design
