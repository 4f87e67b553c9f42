/*
 * Turns page commands into engine calls on processing edit sessions, and the engine's integer
 * results into command outcomes. A registered lambda reads the keys, a typed function makes the
 * call, and an answer function picks the message table for the result. The session id that begin
 * returns is what the later edits and the close must pass. Begin and end also pass their outcome
 * through the page's session record; the edits between them do not. No session state is held here.
 */
#include "EditSessionCommands.h"

#include "StatusMessages.h"
#include "shell/PageSamples.h"

#include <tessarine_engine.h>

namespace tessarine::sound_design {

namespace {

// Shared by the tables below so that the same failure reads alike for each edit, even where its
// code differs: the missing buffer is -3 for crop but -2 for reverse.
constexpr const char* kNotFound = "Native processing edit session was not found";
constexpr const char* kNoBuffer = "Native processing edit buffer is unavailable";

// Begin returns a session id from 1 upwards, so failures are the results below 1. 0 has no entry
// here and is left to the unknown-error text passed beside the table.
const StatusMessages kBegin = {{-1, "Native processing edit output storage is invalid"},
                               {-2, "Persistent audio engine is not initialised"},
                               {-3, "Cached sample ID was not found"},
                               {-4, "Cached sample buffer or sample rate is unavailable"},
                               {-5, "Cached sample contains no audio"},
                               {-6, "Native processing edit session could not be created"}};

// Keeps a table together with the text for codes it lacks. That text ends in a colon and a space
// so that the code can follow it.
struct EditMessages {
    StatusMessages messages;
    const char* unknown;
};

// The tables are function-local statics: the first call builds all five, whichever kind it asks
// for, and the returned reference stays valid afterwards. Each kind needs its own table because
// the codes are not shared: -2 is a bad region for crop, a bad duration for end fade and an empty
// history for undo.
const EditMessages& editMessages(EditKind kind) {
    static const EditMessages crop{{{-1, kNotFound},
                                    {-2, "The selected crop region is invalid"},
                                    {-3, kNoBuffer},
                                    {-4, "Native crop processing failed"}},
                                   "Unknown native crop error: "};
    // The engine's -3 is the reverse failure; its -4 has no message of its own.
    static const EditMessages reverse{{{-1, kNotFound}, {-2, kNoBuffer}, {-3, "Native sample reverse failed"}},
                                      "Unknown native sample reverse error: "};
    static const EditMessages endFade{{{-1, kNotFound},
                                       {-2, "End-fade duration must be greater than zero"},
                                       {-3, kNoBuffer},
                                       {-4, "Native end-fade processing failed"}},
                                      "Unknown native end-fade error: "};
    static const EditMessages undo{{{-1, kNotFound},
                                    {-2, "There is no processing edit to undo"},
                                    {-3, kNoBuffer},
                                    {-4, "Native processing undo failed"}},
                                   "Unknown native processing undo error: "};
    static const EditMessages redo{{{-1, kNotFound},
                                    {-2, "There is no processing edit to redo"},
                                    {-3, kNoBuffer},
                                    {-4, "Native processing redo failed"}},
                                   "Unknown native processing redo error: "};
    switch (kind) {
        case EditKind::Crop: return crop;
        case EditKind::Reverse: return reverse;
        case EditKind::EndFade: return endFade;
        case EditKind::Undo: return undo;
        // Redo leaves the switch and is answered by the final return, so every path returns a
        // table. With no default label, compilers can warn about a kind that lacks a case; such a
        // kind would get the redo messages.
        case EditKind::Redo: break;
    }
    return redo;
}

}  // namespace

// The working id is used only on success. For example, result 7 with working id 42 gives
// `sessionId` 7 and `outputCacheId` 42, while result -3 gives the message for a missing sample and
// ignores the working id.
CommandOutcome editSessionBeginAnswer(int result, int workingSampleId) {
    if (result < 1) return failureFor(result, kBegin, "Unknown native processing edit session error: ");
    platform::Json record = platform::Json::object();
    record["sessionId"] = result;
    record["outputCacheId"] = workingSampleId;
    return CommandOutcome::value(std::move(record));
}

// The kind must match the engine function that gave the result, since the same number reads
// differently: -3 is a failed reverse in the reverse table and a missing buffer in the crop table.
CommandOutcome editAnswer(EditKind kind, int result) {
    const EditMessages& table = editMessages(kind);
    return idAnswer(result, table.messages, table.unknown);
}

// Success carries no value. Any other result is reported with its number, so 2 ends the message
// with "error: 2".
CommandOutcome editSessionCloseAnswer(int result) {
    // An unknown session counts as already closed.
    if (result == 0 || result == 1) return CommandOutcome::none();
    return CommandOutcome::failure("Unknown native processing edit close error: " + std::to_string(result));
}

CommandOutcome begin_processing_edit_session(std::int32_t sampleId) {
    // Starts at 0 so that the value passed on below is defined even if the engine fails before
    // writing it.
    int working = 0;
    const int result = tessarine_engine_begin_processing_edit_session(sampleId, &working);
    return editSessionBeginAnswer(result, working);
}

// The ratios go to the engine unchecked, as does the fade length in the end-fade command. A bad
// region or duration comes back as -2 and is turned into its message.
CommandOutcome crop_processing_edit_session(std::int32_t sessionId, float startRatio, float endRatio) {
    return editAnswer(EditKind::Crop, tessarine_engine_crop_processing_edit_session(sessionId, startRatio, endRatio));
}

CommandOutcome reverse_processing_edit_session(std::int32_t sessionId) {
    return editAnswer(EditKind::Reverse, tessarine_engine_reverse_processing_edit_session(sessionId));
}

CommandOutcome end_fade_processing_edit_session(std::int32_t sessionId, float fadeMs) {
    return editAnswer(EditKind::EndFade, tessarine_engine_end_fade_processing_edit_session(sessionId, fadeMs));
}

CommandOutcome undo_processing_edit_session(std::int32_t sessionId) {
    return editAnswer(EditKind::Undo, tessarine_engine_undo_processing_edit_session(sessionId));
}

CommandOutcome redo_processing_edit_session(std::int32_t sessionId) {
    return editAnswer(EditKind::Redo, tessarine_engine_redo_processing_edit_session(sessionId));
}

CommandOutcome end_processing_edit_session(std::int32_t sessionId) {
    return editSessionCloseAnswer(tessarine_engine_end_processing_edit_session(sessionId));
}

// Every command here is registered as Ordered, because the meaning of an undo, redo or close
// depends on which calls on that session came before it.
void registerEditSessionCommands(shell::DesktopRoom& room) {
    using shell::CommandCall;
    using shell::CommandMode;
    auto& c = room.commands;
    c.add("begin_processing_edit_session", CommandMode::Ordered, [](CommandCall& call) {
        return shell::keepPageSession(call, shell::EngineSession::Edit, begin_processing_edit_session(call.integer("sampleId")));
    });
    c.add("crop_processing_edit_session", CommandMode::Ordered, [](CommandCall& call) {
        // C++ does not fix the order in which function arguments are evaluated. Reading the keys
        // into locals first, with at most one read left inside the call, keeps the reading order
        // the same with every compiler.
        const auto id = call.integer("sessionId");
        const float start = call.real("startRatio");
        return crop_processing_edit_session(id, start, call.real("endRatio"));
    });
    c.add("reverse_processing_edit_session", CommandMode::Ordered,
          [](CommandCall& call) { return reverse_processing_edit_session(call.integer("sessionId")); });
    c.add("end_fade_processing_edit_session", CommandMode::Ordered, [](CommandCall& call) {
        const auto id = call.integer("sessionId");
        return end_fade_processing_edit_session(id, call.real("fadeMs"));
    });
    c.add("undo_processing_edit_session", CommandMode::Ordered,
          [](CommandCall& call) { return undo_processing_edit_session(call.integer("sessionId")); });
    c.add("redo_processing_edit_session", CommandMode::Ordered,
          [](CommandCall& call) { return redo_processing_edit_session(call.integer("sessionId")); });
    c.add("end_processing_edit_session", CommandMode::Ordered, [](CommandCall& call) {
        // The id is read once because both calls below need it. The inner call is an argument, so
        // the engine has already closed the session when `forgetPageSession` receives the id and
        // the outcome.
        const auto id = call.integer("sessionId");
        return shell::forgetPageSession(call, shell::EngineSession::Edit, id, end_processing_edit_session(id));
    });
}

}  // namespace tessarine::sound_design
