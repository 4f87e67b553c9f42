/*
 * Holds the start and end of the application: the static configuration with its content security
 * policy, a seed taken from the clock, and the running of setup and exit steps. Setup steps run in
 * ascending order until one fails, exit steps from the last in their list to the first.
 * runSetupHook joins the two by running the exit steps when setup fails.
 */
#include "Run.h"

#include "CalixBackend.h"
#include "DesktopRoom.h"
#include "PlexwellStates.h"

#include <tessarine_engine.h>

#include <algorithm>

namespace tessarine::shell {

// Nanoseconds since the epoch, never 0: 2 s and 5 ns give 2000000005, the epoch itself gives 1,
// and a clock set before it gives a fixed seed.
std::uint64_t plexwellSeedFromClock(std::chrono::system_clock::time_point now) {
    const auto sinceEpoch = now.time_since_epoch();
    if (sinceEpoch.count() < 0) return 0x9e3779b97f4a7c15ULL;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
    std::uint64_t seed = static_cast<std::uint64_t>(seconds.count()) * 1000000000ULL +
                         static_cast<std::uint64_t>(nanos.count());
    return seed <= 1 ? 1 : seed;
}

// The maker's origin joins media-src and connect-src only, with a leading space to part it from
// the source before it; without a base nothing is added.
std::string contentSecurityPolicy(const std::optional<common::ServiceBase>& makerApi) {
    // The panels read the maker's catalogue and play its previews directly.
    const std::string maker = makerApi ? " " + makerApi->origin() : std::string();
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; media-src 'self' data: blob:" + maker + "; font-src 'self' data:; "
           "connect-src 'self' http://127.0.0.1:8010" + maker + "; worker-src 'self' blob:; object-src 'none'; "
           "base-uri 'self'; form-action 'none'";
}

platform::AppConfig buildStaticConfiguration(bool automation) {
    platform::AppConfig config;
    config.identifier = kAppIdentifier;
    config.productName = "TESSARINE";
    config.version = "0.1.0";
    config.window.label = "main";
    config.window.title = "TESSARINE";
    config.window.width = 800;
    config.window.height = 600;
    config.window.page = "index.html";
    // The refusal text is not passed on: without a maker address the configuration is still built.
    std::string refused;
    config.contentSecurityPolicy = contentSecurityPolicy(common::makerApiBase(refused));
    config.automation = automation;
    return config;
}

void shutDownForExit(platform::ManagedStates& states) {
    tessarine_engine_shutdown();
    if (auto calix = states.get<CalixBackendState>()) {
        calix->cancelPendingStart();
        calix->stop();
    }
}

std::optional<std::string> runSetupSteps(std::vector<SetupStep> steps, platform::Application& app) {
    // Stable, so steps of equal order keep the sequence they were given in.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const SetupStep& a, const SetupStep& b) { return a.order < b.order; });
    for (const auto& step : steps) {
        if (auto failure = step.run(app)) return failure;
    }
    return std::nullopt;
}

void runExitSteps(const std::vector<ExitStep>& steps, platform::ManagedStates& states) {
    // Last added runs first, so a step can still use what earlier ones will end.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) step->run(states);
}

std::optional<std::string> runSetupHook(const std::vector<SetupStep>& setupSteps,
                                        const std::vector<ExitStep>& exitSteps, platform::Application& app) {
    auto failure = runSetupSteps(setupSteps, app);
    // The whole exit list runs even if the first setup step failed, so exit steps must cope with
    // parts that were never set up.
    if (failure) runExitSteps(exitSteps, app.states());
    return failure;
}

}  // namespace tessarine::shell
