// The processing edit session commands: open a working copy of a cached
// sample, crop, reverse, fade out its end, undo, redo and close. The engine
// keeps the sessions; each command is one engine call and its mapped result.
#pragma once

#include <cstdint>

#include "shell/DesktopRoom.h"

namespace tessarine::sound_design {

using shell::CommandOutcome;

CommandOutcome begin_processing_edit_session(std::int32_t sampleId);
CommandOutcome crop_processing_edit_session(std::int32_t sessionId, float startRatio, float endRatio);
CommandOutcome reverse_processing_edit_session(std::int32_t sessionId);
CommandOutcome end_fade_processing_edit_session(std::int32_t sessionId, float fadeMs);
CommandOutcome undo_processing_edit_session(std::int32_t sessionId);
CommandOutcome redo_processing_edit_session(std::int32_t sessionId);
CommandOutcome end_processing_edit_session(std::int32_t sessionId);

// The answers of the engine's results, apart from the call itself.
CommandOutcome editSessionBeginAnswer(int result, int workingSampleId);
CommandOutcome editSessionCloseAnswer(int result);
enum class EditKind { Crop, Reverse, EndFade, Undo, Redo };
CommandOutcome editAnswer(EditKind kind, int result);

void registerEditSessionCommands(shell::DesktopRoom& room);

}  // namespace tessarine::sound_design
