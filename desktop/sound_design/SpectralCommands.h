// The constant-Q spectrogram, painted edit, roundtrip and spectral session
// commands: argument checks, one engine call each, its status as the answer
// or one message.
#pragma once

#include <cstdint>
#include <vector>

#include "SpectralEditDecoding.h"
#include "shell/DesktopRoom.h"

namespace tessarine::platform {
class BinaryAnswers;
}

namespace tessarine::sound_design {

using shell::CommandOutcome;

// The ordered lane of the constant-Q pictures: the engine draws them without
// its lock, so a stop, a play or a rack change on the command lane answers
// while a long recording's picture is drawn.
inline constexpr const char* kSpectralPictureLane = "spectral-pictures";

CommandOutcome read_cqt_spectrogram(std::int32_t sampleId, std::uint64_t timeBins, std::uint64_t frequencyBins);
CommandOutcome create_cqt_spectral_edit(std::int32_t sampleId, const std::vector<NativeSpectralEdit>& edits);
CommandOutcome play_gaborator_roundtrip(std::int32_t sampleId);
CommandOutcome begin_cqt_spectral_session(std::int32_t sampleId);
// With `binary`, the values go there and the answer carries their reference.
CommandOutcome read_cqt_spectral_session(std::int32_t sessionId, std::uint64_t timeBins, std::uint64_t frequencyBins,
                                         platform::BinaryAnswers* binary = nullptr);
CommandOutcome apply_cqt_spectral_session_stroke(std::int32_t sessionId, const std::vector<NativeSpectralEdit>& edits);
CommandOutcome undo_cqt_spectral_session(std::int32_t sessionId);
CommandOutcome redo_cqt_spectral_session(std::int32_t sessionId);
// How many steps the engine keeps to undo and redo: {undoSteps, redoSteps}.
CommandOutcome read_cqt_spectral_session_history(std::int32_t sessionId);
CommandOutcome end_cqt_spectral_session(std::int32_t sessionId);
// The share of the picture being drawn that is done: {"share": 0..1}.
CommandOutcome read_cqt_spectral_session_progress(std::int32_t sessionId);

// The answer text of an image read: values as shortest-form floats, written
// straight into the text.
std::string spectrogramAnswer(const std::vector<float>& values, std::uint64_t timeBins, std::uint64_t frequencyBins,
                              float durationSeconds);

void registerSpectralCommands(shell::DesktopRoom& room);

}  // namespace tessarine::sound_design
