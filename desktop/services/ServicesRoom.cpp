/*
 * Ties the page's command names to the service functions and adds the exit step that aborts HTTP
 * requests. A handler reads its arguments by name from the CommandCall, passes them on with the
 * task pools where the service needs them, and returns the service's outcome. Registration itself
 * calls no service: a handler runs when its command is invoked, the exit step when the room's exit
 * steps are run.
 */
#include "ServicesRoom.h"

#include "DriftleCandidateLoad.h"
#include "DriftleSpanlink.h"
#include "MakerApi.h"
#include "RondelayRegionDraw.h"
#include "TokenBalance.h"
#include "platform/HttpClient.h"

namespace tessarine::services {

shell::CommandOutcome desktop_maker_api_base() {
    // The answer is a variant: index 1 holds the refusal text, which becomes the command's
    // failure, index 0 the base whose address the page gets.
    auto base = makerBase(MakerHost::Api);
    if (base.index() == 1) return shell::CommandOutcome::failure(std::get<1>(std::move(base)));
    return shell::CommandOutcome::value(std::get<0>(base).url(""));
}

void registerServicesRoom(shell::DesktopRoom& room) {
    room.commands.add("desktop_token_balance", shell::CommandMode::Blocking,
                      [](shell::CommandCall& call) { return desktop_token_balance(call.pools()); });
    room.commands.add("desktop_maker_api_base", shell::CommandMode::Main,
                      [](shell::CommandCall&) { return desktop_maker_api_base(); });
    // Registered without a lambda, so load_library_region takes the CommandCall itself and must
    // keep a handler's signature.
    room.commands.add("load_library_region", shell::CommandMode::Blocking, load_library_region);
    room.commands.add("embed_driftle_anchor", shell::CommandMode::Blocking, [](shell::CommandCall& call) {
        const std::string inputPath = call.text("inputPath");
        const std::string category = call.text("category");
        const bool deleteAfter = call.flag("deleteAfter");
        return embed_driftle_anchor(inputPath, category, deleteAfter, call.pools());
    });
    room.commands.add("search_driftle_candidates", shell::CommandMode::Blocking, [](shell::CommandCall& call) {
        const std::int64_t sample1Id = call.integer64("sample1Id");
        const std::int64_t sample3Id = call.integer64("sample3Id");
        const std::int32_t limit = call.integer("limit");
        return search_driftle_candidates(sample1Id, sample3Id, limit, call.pools());
    });
    room.commands.add("load_driftle_candidate", shell::CommandMode::Blocking, [](shell::CommandCall& call) {
        // Rebuilt from flat arguments: a field added to the candidate must be read here too, or
        // the loader gets it unset.
        DriftleCandidate candidate;
        candidate.assetId = call.text("assetId");
        candidate.sampleId = call.integer64("sampleId");
        candidate.artist = call.text("artist");
        candidate.category = call.text("category");
        candidate.filename = call.text("filename");
        return load_driftle_candidate(candidate, call.pools(), helperPeer(call));
    });
    // Maker requests without a time-out must not keep the application from ending.
    room.exitSteps.push_back({"maker requests", [](platform::ManagedStates&) { platform::HttpClient::abortAll(); }});
}

}  // namespace tessarine::services
