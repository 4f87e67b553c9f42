/*
 * Connects the page's Dravel command names to the service functions. Each handler takes its
 * arguments out of the call by key, runs one service function and turns the result into an
 * outcome. The five commands that may contact the maker are registered as Blocking and pass on the
 * call's task pools; the morph works on the engine alone, needs no pools and is registered as
 * Ordered.
 */
#include "DravelCommands.h"

#include "DravelBrute.h"
#include "DravelMorph.h"
#include "DravelSources.h"

namespace tessarine::services {

using shell::CommandCall;
using shell::CommandMode;
using shell::CommandOutcome;

namespace {

// Serves result types that have a to_wire overload; the overload is chosen by T when the template
// is instantiated. A new result type therefore needs its own to_wire before its command can use
// this.
template <typename T>
CommandOutcome answer(const Result<T>& result) {
    if (!result) return CommandOutcome::failure(result.error());
    return CommandOutcome::value(to_wire(*result));
}

}  // namespace

void registerDravelCommands(shell::DesktopRoom& room) {
    auto& commands = room.commands;
    commands.add("create_dravel_cqt_morph", CommandMode::Ordered, [](CommandCall& call) {
        const std::int32_t a = call.integer("sampleAId");
        const std::int32_t b = call.integer("sampleBId");
        const float blend = call.real("blendPercent");
        auto morph = create_dravel_cqt_morph(a, b, blend);
        // The morph yields a bare sample id with no to_wire overload, so its outcome is built by
        // hand.
        if (!morph) return CommandOutcome::failure(morph.error());
        return CommandOutcome::value(*morph);
    });
    commands.add("render_dravel_brute", CommandMode::Blocking,
                 [](CommandCall& call) { return answer(render_dravel_brute(call.pools())); });
    commands.add("remodel_dravel_brute", CommandMode::Blocking, [](CommandCall& call) {
        const std::string sourceUrl = call.text("sourceUrl");
        DravelRemodelControls controls;
        // The values go on as the page sent them; dravelRemodelBody limits them to 0..100 later.
        controls.tone = call.integer("tone");
        controls.length = call.integer("length");
        controls.character = call.integer("character");
        controls.complexity = call.integer("complexity");
        return answer(remodel_dravel_brute(call.pools(), sourceUrl, controls));
    });
    commands.add("publish_dravel_source", CommandMode::Blocking, [](CommandCall& call) {
        const std::string inputPath = call.text("inputPath");
        const std::string preferredName = call.text("preferredName");
        return answer(publish_dravel_source(call.pools(), inputPath, preferredName));
    });
    commands.add("publish_cached_dravel_source", CommandMode::Blocking, [](CommandCall& call) {
        const std::int32_t sampleId = call.integer("sampleId");
        const std::string preferredName = call.text("preferredName");
        return answer(publish_cached_dravel_source(call.pools(), sampleId, preferredName));
    });
    commands.add("cache_dravel_remote_audio", CommandMode::Blocking, [](CommandCall& call) {
        const std::string sourceUrl = call.text("sourceUrl");
        const std::string preferredName = call.text("preferredName");
        return answer(cache_dravel_remote_audio(call.pools(), sourceUrl, preferredName));
    });
}

}  // namespace tessarine::services
