// The processing rack commands: live settings, playback and offline renders
// through the rack, the space effect's impulse responses, and the producer's
// rack presets in "rack-presets.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "shell/DesktopRoom.h"

namespace tessarine::sound_design {

using shell::CommandOutcome;

CommandOutcome update_processing_rack(const std::string& settingsJson);
CommandOutcome play_cached_audio_with_processing(std::int32_t sampleId, const std::string& settingsJson, float volume,
                                                 bool loopAudio);
CommandOutcome render_processing_rack(std::int32_t sampleId, const std::string& settingsJson,
                                      const std::string& outputName);
// The render after its settings check, at a given nanosecond stamp: the file
// takes the first free name from that stamp on, so renders at one stamp never
// share a file.
CommandOutcome renderProcessingRackAt(std::int32_t sampleId, const std::string& settingsJson,
                                      const std::string& outputName, std::uint64_t stamp);
CommandOutcome list_desktop_impulse_responses();
// `dataFolder` is the application data folder (created on use).
CommandOutcome load_processing_rack_presets(const std::filesystem::path& dataFolder);
CommandOutcome save_processing_rack_presets(const std::filesystem::path& dataFolder, const std::string& presetsJson);

// The file name the producer sees for a render: sanitised stem + ".wav".
std::string processingOutputName(const std::string& outputName);

// The impulse-response list over any count and name source (the engine's in
// production), so the size protocol can be driven with forced answers.
struct ImpulseResponseSource {
    std::function<int()> count;
    std::function<int(int index, char* buffer, int capacity)> name;
};
CommandOutcome listImpulseResponses(const ImpulseResponseSource& source);

void registerRackCommands(shell::DesktopRoom& room);

}  // namespace tessarine::sound_design
