// Exact names, strict argument decoding and the one answer per call.
#include "CommandHarness.h"
#include "shell/EngineCommands.h"
#include "shell/DesktopRoom.h"
#include "shell/PlexwellStates.h"
#include "shell/Run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>

using namespace tessarine;
using testing_support::call;
using platform::Json;

namespace {

// A probe command that echoes what it decoded.
shell::CommandRegistry probeRegistry(std::atomic<int>* runs = nullptr) {
    shell::CommandRegistry registry;
    registry.add("probe_integer", shell::CommandMode::Sync, [runs](shell::CommandCall& c) {
        auto v = c.integer("value");
        if (runs) ++*runs;
        return shell::CommandOutcome::value(v);
    });
    registry.add("probe_real", shell::CommandMode::Sync, [](shell::CommandCall& c) {
        float v = c.real("value");
        return shell::CommandOutcome::value(std::isinf(v) ? Json(v > 0 ? "inf" : "-inf") : Json(static_cast<double>(v)));
    });
    registry.add("probe_flag", shell::CommandMode::Sync,
                 [](shell::CommandCall& c) { return shell::CommandOutcome::value(c.flag("value")); });
    registry.add("probe_optional_text", shell::CommandMode::Sync, [](shell::CommandCall& c) {
        auto v = c.optionalText("value");
        return shell::CommandOutcome::value(v ? Json(*v) : Json("<none>"));
    });
    registry.add("probe_size", shell::CommandMode::Sync,
                 [](shell::CommandCall& c) { return shell::CommandOutcome::value(c.size("value")); });
    registry.add("probe_reals", shell::CommandMode::Sync, [](shell::CommandCall& c) {
        return shell::CommandOutcome::value(static_cast<std::uint64_t>(c.reals("value").size()));
    });
    return registry;
}

}  // namespace

TEST(CommandRegistry, DecodesEachTypeStrictly) {
    auto registry = probeRegistry();
    struct Case {
        const char* command;
        const char* args;
        bool ok;
        const char* answer;  // JSON of the result when ok
    };
    const std::vector<Case> cases = {
        {"probe_integer", R"({"value":7})", true, "7"},
        {"probe_integer", R"({"value":-2147483648})", true, "-2147483648"},
        {"probe_integer", R"({"value":2147483647})", true, "2147483647"},
        {"probe_integer", R"({"value":2147483648})", false, nullptr},
        {"probe_integer", R"({"value":12.5})", false, nullptr},
        {"probe_integer", R"({"value":5.0})", false, nullptr},
        {"probe_integer", R"({"value":"5"})", false, nullptr},
        {"probe_integer", R"({"value":true})", false, nullptr},
        {"probe_integer", R"({"value":null})", false, nullptr},
        {"probe_integer", R"({})", false, nullptr},
        {"probe_integer", R"({"value":3,"extra":"ignored"})", true, "3"},
        {"probe_real", R"({"value":1.5})", true, "1.5"},
        {"probe_real", R"({"value":4})", true, "4.0"},
        {"probe_real", R"({"value":1e300})", true, R"("inf")"},
        {"probe_real", R"({"value":-1e300})", true, R"("-inf")"},
        {"probe_real", R"({"value":"1.5"})", false, nullptr},
        {"probe_flag", R"({"value":true})", true, "true"},
        {"probe_flag", R"({"value":1})", false, nullptr},
        {"probe_flag", R"({"value":"true"})", false, nullptr},
        {"probe_optional_text", R"({})", true, R"("<none>")"},
        {"probe_optional_text", R"({"value":null})", true, R"("<none>")"},
        {"probe_optional_text", R"({"value":"x"})", true, R"("x")"},
        {"probe_optional_text", R"({"value":3})", false, nullptr},
        {"probe_size", R"({"value":0})", true, "0"},
        {"probe_size", R"({"value":-1})", false, nullptr},
        {"probe_reals", R"({"value":[1,2.5,-3]})", true, "3"},
        {"probe_reals", R"({"value":[1,"2"]})", false, nullptr},
    };
    for (const auto& c : cases) {
        auto answer = call(registry, c.command, Json::parse(c.args));
        ASSERT_TRUE(answer) << c.command;
        EXPECT_EQ(answer->ok, c.ok) << c.command << " " << c.args << " -> " << answer->payload;
        EXPECT_EQ(answer->count, 1);
        if (c.ok && answer->ok) EXPECT_EQ(answer->json(), Json::parse(c.answer)) << c.command << " " << c.args;
        if (!c.ok) {
            EXPECT_NE(answer->payload.find(c.command), std::string::npos) << "names the command: " << answer->payload;
            EXPECT_NE(answer->payload.find("`value`"), std::string::npos) << "names the key: " << answer->payload;
        }
    }
}

TEST(CommandRegistry, ArgumentErrorRunsNothing) {
    std::atomic<int> runs{0};
    auto registry = probeRegistry(&runs);
    call(registry, "probe_integer", Json::parse(R"({"value":"seven"})"));
    EXPECT_EQ(runs.load(), 0);
    call(registry, "probe_integer", Json::parse(R"({"value":7})"));
    EXPECT_EQ(runs.load(), 1);
}

TEST(CommandRegistry, NamesMatchExactly) {
    shell::CommandRegistry registry;
    shell::registerEngineCommands(registry);
    for (const char* name : {"Init_audio_engine", "init_audio_engine ", " init_audio_engine", "init_audio",
                             "INIT_AUDIO_ENGINE", ""}) {
        EXPECT_FALSE(call(registry, name)) << "'" << name << "'";
    }
    EXPECT_TRUE(registry.contains("init_audio_engine"));
    EXPECT_THROW(registry.add("init_audio_engine", shell::CommandMode::Sync, {}), std::logic_error);
}

TEST(CommandRegistry, HoldsTheEngineCommands) {
    shell::CommandRegistry registry;
    shell::registerEngineCommands(registry);
    const std::vector<std::string> expected = {
        "audio_engine_is_ready", "clear_audio_cache", "engine_play_wav", "engine_stop",
        "get_native_playback_telemetry", "init_audio_engine", "play_cached_audio", "play_native_wav",
        "read_master_spectrum", "shutdown_audio_engine", "test_native_audio", "unload_cached_audio"};
    EXPECT_EQ(registry.names(), expected);
}

TEST(CommandRegistry, AsyncCommandsAnswerAfterTheHandlerReturnsInAnyOrder) {
    platform::TaskPools pools = platform::TaskPools::createDefault();
    shell::CommandRegistry registry;
    std::promise<void> releaseFirst;
    auto firstGate = releaseFirst.get_future().share();
    registry.add("slow", shell::CommandMode::Async, [firstGate](shell::CommandCall& c) {
        firstGate.wait();
        return shell::CommandOutcome::value(c.integer("n"));
    });
    registry.add("fast", shell::CommandMode::Async, [](shell::CommandCall& c) {
        auto blocking = c.pools().spawnBlocking([] { return 41; });
        return shell::CommandOutcome::value(blocking.get() + 1);
    });
    auto slow = std::make_shared<testing_support::CapturingResponder>();
    auto fast = std::make_shared<testing_support::CapturingResponder>();
    shell::CommandEnvironment env{nullptr, &pools, nullptr};
    ASSERT_TRUE(registry.dispatch(platform::Invocation("slow", Json::parse(R"({"n":1})"), slow), env));
    EXPECT_EQ(slow->current().count, 0) << "the handler returned before the answer";
    ASSERT_TRUE(registry.dispatch(platform::Invocation("fast", Json::object(), fast), env));
    EXPECT_EQ(fast->wait().payload, "42");
    EXPECT_EQ(slow->current().count, 0);
    releaseFirst.set_value();
    EXPECT_EQ(slow->wait().payload, "1");
    pools.stop();

    auto late = std::make_shared<testing_support::CapturingResponder>();
    registry.dispatch(platform::Invocation("fast", Json::object(), late), env);
    EXPECT_FALSE(late->wait().ok) << "a stopped pool still answers once";
}

TEST(CommandRegistry, MissingStateAndFailuresAnswerOnce) {
    shell::CommandRegistry registry;
    registry.add("needs_state", shell::CommandMode::Sync, [](shell::CommandCall& c) {
        c.state<shell::PlexwellMatrixState>();
        return shell::CommandOutcome::none();
    });
    registry.add("fails", shell::CommandMode::Sync,
                 [](shell::CommandCall&) { return shell::CommandOutcome::failure("It broke"); });
    auto missing = call(registry, "needs_state");
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->count, 1);
    platform::ManagedStates states;
    states.manage(std::make_shared<shell::PlexwellMatrixState>());
    auto present = call(registry, "needs_state", Json::object(), {&states, nullptr, nullptr});
    EXPECT_TRUE(present->ok);
    EXPECT_EQ(present->payload, "null");
    EXPECT_EQ(call(registry, "fails")->payload, "It broke");
}

TEST(ManagedStates, FirstRegistrationWins) {
    platform::ManagedStates states;
    EXPECT_TRUE(states.manage(std::make_shared<int>(1)));
    EXPECT_FALSE(states.manage(std::make_shared<int>(2)));
    EXPECT_EQ(*states.get<int>(), 1);
    EXPECT_EQ(states.get<double>(), nullptr);
}

TEST(PlexwellSeed, FollowsTheClockRule) {
    using namespace std::chrono;
    using tp = system_clock::time_point;
    EXPECT_EQ(shell::plexwellSeedFromClock(tp(duration_cast<system_clock::duration>(seconds(-5)))),
              0x9e3779b97f4a7c15ULL);
    EXPECT_EQ(shell::plexwellSeedFromClock(tp()), 1u);
    EXPECT_EQ(shell::plexwellSeedFromClock(tp(duration_cast<system_clock::duration>(nanoseconds(1)))), 1u);
    EXPECT_EQ(shell::plexwellSeedFromClock(tp(duration_cast<system_clock::duration>(seconds(3) + nanoseconds(7)))),
              3000000007ULL);
}

TEST(SetupSteps, RunInOrderAndStopAtTheFirstFailure) {
    platform::AppConfig config = shell::buildStaticConfiguration(false);
    config.singleInstance = false;
    auto built = platform::ApplicationBuilder().build(config, {});
    ASSERT_EQ(built.index(), 0u);
    auto& app = *std::get<0>(built);
    std::vector<std::string> ran;
    auto step = [&ran](int order, std::string name, std::optional<std::string> failure) {
        return shell::SetupStep{order, name, [&ran, name, failure](platform::Application&) {
                                    ran.push_back(name);
                                    return failure;
                                }};
    };
    EXPECT_EQ(shell::runSetupSteps({step(300, "registry", std::nullopt), step(100, "cache", std::nullopt),
                                    step(200, "workspace", std::nullopt)},
                                   app),
              std::nullopt);
    EXPECT_EQ(ran, (std::vector<std::string>{"cache", "workspace", "registry"}));
    ran.clear();
    EXPECT_EQ(shell::runSetupSteps({step(100, "cache", std::nullopt), step(200, "workspace", "disk is gone"),
                                    step(300, "registry", std::nullopt)},
                                   app)
                  .value_or(""),
              "disk is gone");
    EXPECT_EQ(ran, (std::vector<std::string>{"cache", "workspace"}));
}

TEST(StaticConfiguration, NamesTheWindowAndThePage) {
    const auto config = shell::buildStaticConfiguration(true);
    EXPECT_EQ(config.identifier, "com.tonewarden.tessarine-desktop");
    EXPECT_EQ(config.window.label, "main");
    EXPECT_EQ(config.window.title, "TESSARINE");
    EXPECT_EQ(config.window.width, 800);
    EXPECT_EQ(config.window.height, 600);
    EXPECT_EQ(config.window.page, "index.html");
    EXPECT_TRUE(config.automation);
    EXPECT_FALSE(shell::buildStaticConfiguration(false).automation);
}
