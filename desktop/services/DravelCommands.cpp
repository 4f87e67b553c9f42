#include "DravelCommands.h"

#include "DravelMorph.h"

namespace tessarine::services {

using shell::CommandCall;
using shell::CommandMode;
using shell::CommandOutcome;

void registerDravelCommands(shell::DesktopRoom& room) {
    room.commands.add("create_dravel_cqt_morph", CommandMode::Sync, [](CommandCall& call) {
        const std::int32_t a = call.integer("sampleAId");
        const std::int32_t b = call.integer("sampleBId");
        const float blend = call.real("blendPercent");
        auto morph = create_dravel_cqt_morph(a, b, blend);
        if (!morph) return CommandOutcome::failure(morph.error());
        return CommandOutcome::value(*morph);
    });
}

}  // namespace tessarine::services
