#include "ServicesRoom.h"

#include "MakerApi.h"
#include "TokenBalance.h"
#include "platform/HttpClient.h"

namespace tessarine::services {

shell::CommandOutcome desktop_maker_api_base() {
    auto base = makerBase(MakerHost::Api);
    if (base.index() == 1) return shell::CommandOutcome::failure(std::get<1>(std::move(base)));
    return shell::CommandOutcome::value(std::get<0>(base).url(""));
}

void registerServicesRoom(shell::DesktopRoom& room) {
    room.commands.add("desktop_token_balance", shell::CommandMode::Async,
                      [](shell::CommandCall& call) { return desktop_token_balance(call.pools()); });
    room.commands.add("desktop_maker_api_base", shell::CommandMode::Sync,
                      [](shell::CommandCall&) { return desktop_maker_api_base(); });
    // Maker requests without a time-out must not keep the application from ending.
    room.exitSteps.push_back({"maker requests", [](platform::ManagedStates&) { platform::HttpClient::abortAll(); }});
}

}  // namespace tessarine::services
