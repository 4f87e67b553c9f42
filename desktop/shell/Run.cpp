/*
 * Starts the desktop program, runs its event loop and shuts it down. `run` first fills the
 * application builder with shared states and the command, setup and exit lists, then builds the
 * configuration on a thread with a larger stack, and only after joining that thread builds and
 * runs the application. The command and event handlers share the page samples, while setup and
 * exit share the list of exit steps. Work that may wait goes to the blocking pool, so the event
 * handler returns quickly except at exit.
 */
#include "Run.h"

#include "CalixBackend.h"
#include "CommandRegistry.h"
#include "DesktopRoom.h"
#include "PageSamples.h"
#include "PlexwellStates.h"

#include <pthread.h>
#include <tessarine_engine.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessarine::shell {

namespace {

// 8 * 1024 * 1024 bytes. The failure text in `run` names this size too, so change both together.
constexpr std::size_t kStartupStackBytes = 8388608;

// Carries data both ways without a lock: `run` sets `automation` before the thread starts and
// reads `config` and `failure` only after the join. An empty `failure` means that `config` was
// built.
struct StartupJob {
    bool automation = false;
    platform::AppConfig config;
    std::string failure;
};

// An exception that left a thread's entry function would end the process, so it is caught here and
// handed back as text for `run` to report.
void* buildOnStartupThread(void* data) {
    auto* job = static_cast<StartupJob*>(data);
    try {
        job->config = buildStaticConfiguration(job->automation);
    } catch (const std::exception& e) {
        job->failure = e.what();
    }
    return nullptr;
}

}  // namespace

int run(int argc, char** argv) {
    // Element 0 is the program's own name, so `argc == 2` below means exactly one argument.
    // `--version` beside another argument therefore starts the application as usual, while
    // `--automation` counts in any position.
    std::vector<std::string> arguments(argv, argv + argc);
    if (argc == 2 && arguments[1] == "--version") {
        std::printf("tessarine-desktop %s\n", TESSARINE_VERSION);
        return 0;
    }
    const bool automation = std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end();

    platform::ApplicationBuilder builder;
    builder.manage(std::make_shared<CalixBackendState>());
    builder.manage(std::make_shared<PlexwellShuffleState>(plexwellSeedFromClock(std::chrono::system_clock::now())));
    builder.manage(std::make_shared<PlexwellMatrixState>());
    auto pageSamples = std::make_shared<PageSamples>();
    builder.manage(pageSamples);

    // The handlers below capture these shared pointers by copy, which keeps the lists alive for as
    // long as the handlers are.
    auto registry = std::make_shared<CommandRegistry>();
    auto setupSteps = std::make_shared<std::vector<SetupStep>>();
    auto exitSteps = std::make_shared<std::vector<ExitStep>>();
    DesktopRoom room{*registry, *setupSteps, *exitSteps};
    registerAllDesktopRooms(room);

    builder.commandHandler([registry, pageSamples](const platform::Invocation& invocation, platform::Application& app) {
        // The epoch is read for each invocation, so a command carries the one current at its
        // dispatch and not the one from start-up.
        return registry->dispatch(invocation,
                                  CommandEnvironment{&app.states(), &app.pools(), &app, pageSamples->epoch()});
    });
    builder.setupHook(
        [setupSteps, exitSteps](platform::Application& app) { return runSetupHook(*setupSteps, *exitSteps, app); });

    StartupJob job;
    job.automation = automation;
    // `std::thread` has no setting for the stack size, hence the pthread attribute, which has to
    // be set before the thread is created.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStartupStackBytes);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &buildOnStartupThread, &job) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_attr_destroy(&attributes);
    // `job` lives on this stack frame and the thread writes to it, so nothing may read it or leave
    // the function before the join.
    pthread_join(thread, nullptr);
    if (!job.failure.empty()) {
        std::fprintf(stderr, "the generated configuration failed during creation: %s\n", job.failure.c_str());
        return 101;
    }

    // The configuration is moved out, so `job.config` must not be used after this. A second
    // instance ends with 0, as an ordinary outcome; a build failure gives 1 and a configuration
    // failure 101.
    auto built = builder.build(std::move(job.config), arguments);
    if (std::holds_alternative<platform::ApplicationBuilder::SecondInstance>(built)) return 0;
    if (auto* failure = std::get_if<std::string>(&built)) {
        std::fprintf(stderr, "building the TESSARINE application failed: %s\n", failure->c_str());
        return 1;
    }
    auto app = std::move(std::get<std::unique_ptr<platform::Application>>(built));

    return app->run([exitSteps, pageSamples](platform::Application& application, platform::RunEvent event) {
        switch (event) {
            case platform::RunEvent::Ready:
                // The start can poll for half a minute: never on the main thread.
                application.pools().blocking->submit([&application] {
                    auto calix = application.state<CalixBackendState>();
                    if (!calix) return;
                    if (auto failure = calix->start(application.helperLauncher())) {
                        std::fprintf(stderr, "[TESSARINE] Calix backend did not start: %s\n", failure->c_str());
                    }
                });
                break;
            case platform::RunEvent::PageLost:
                pageSamples->pageLost();
                // Nothing on screen controls what the lost page played. The
                // stop waits for the engine's lock: never on the main thread.
                application.pools().blocking->submit([] { tessarine_engine_stop(); });
                break;
            // Both events take this path, so the whole sequence can run twice in one exit.
            case platform::RunEvent::ExitRequested:
            case platform::RunEvent::Exit:
                // On the application's exit thread, with queued commands
                // already dropped: the device goes silent at once (a render
                // may hold the engine's lock), playback stops, the maker's
                // requests and our threads end before the engine's last calls
                // are waited for.
                tessarine_engine_silence();
                tessarine_engine_stop();
                runExitSteps(*exitSteps, application.states());
                shutDownForExit(application.states());
                break;
        }
    });
}

}  // namespace tessarine::shell
