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
#include <mutex>
#include <numeric>
#include <thread>

using namespace tessarine;
using testing_support::call;
using platform::Json;

namespace {

// A probe command that echoes what it decoded.
shell::CommandRegistry probeRegistry(std::atomic<int>* runs = nullptr) {
    shell::CommandRegistry registry;
    registry.add("probe_integer", shell::CommandMode::Main, [runs](shell::CommandCall& c) {
        auto v = c.integer("value");
        // Counts after decoding, so a call whose argument is refused leaves the counter unchanged.
        if (runs) ++*runs;
        return shell::CommandOutcome::value(v);
    });
    registry.add("probe_real", shell::CommandMode::Main, [](shell::CommandCall& c) {
        float v = c.real("value");
        // JSON has no infinity, so it is reported as text with its sign. A finite float is widened
        // to double, which keeps 1.5 exact for the comparison.
        return shell::CommandOutcome::value(std::isinf(v) ? Json(v > 0 ? "inf" : "-inf") : Json(static_cast<double>(v)));
    });
    registry.add("probe_flag", shell::CommandMode::Main,
                 [](shell::CommandCall& c) { return shell::CommandOutcome::value(c.flag("value")); });
    registry.add("probe_optional_text", shell::CommandMode::Main, [](shell::CommandCall& c) {
        auto v = c.optionalText("value");
        // The placeholder separates "no text" from any string the cases pass. A missing key and an
        // explicit null both end up here.
        return shell::CommandOutcome::value(v ? Json(*v) : Json("<none>"));
    });
    registry.add("probe_size", shell::CommandMode::Main,
                 [](shell::CommandCall& c) { return shell::CommandOutcome::value(c.size("value")); });
    registry.add("probe_reals", shell::CommandMode::Main, [](shell::CommandCall& c) {
        // Answers with the number of decoded elements, not with their values.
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
    // The integer rows sit on both sides of the 32-bit limit: 2147483647 passes and 2147483648 is
    // refused. 5.0 is refused as an integer although it is whole, because it is written as a JSON
    // float, yet a real accepts the integer 4. A real too large for float, such as 1e300, becomes
    // infinity and is not an error. Unknown extra keys are ignored.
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
        // No answer object means that the name is unknown, which is a different result from a
        // refused argument.
        ASSERT_TRUE(answer) << c.command;
        EXPECT_EQ(answer->ok, c.ok) << c.command << " " << c.args << " -> " << answer->payload;
        // The commands probed here run within the dispatch, so a second answer would already have
        // been counted when this is read.
        EXPECT_EQ(answer->count, 1);
        // Both sides are compared as parsed JSON, so formatting does not matter. The second
        // condition keeps an error text from being parsed, which would throw.
        if (c.ok && answer->ok) EXPECT_EQ(answer->json(), Json::parse(c.answer)) << c.command << " " << c.args;
        if (!c.ok) {
            // Only the command name and the key in backticks are required of the message; the rest
            // of its wording is free.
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
    // The valid call proves that the counter works, without which the zero above would mean
    // little.
    EXPECT_EQ(runs.load(), 1);
}

TEST(CommandRegistry, NamesMatchExactly) {
    shell::CommandRegistry registry;
    shell::registerEngineCommands(registry);
    // The variants differ by case, a leading or trailing space, or a missing ending, so the lookup
    // must neither trim, fold case nor match prefixes. The empty name is unknown too.
    for (const char* name : {"Init_audio_engine", "init_audio_engine ", " init_audio_engine", "init_audio",
                             "INIT_AUDIO_ENGINE", ""}) {
        EXPECT_FALSE(call(registry, name)) << "'" << name << "'";
    }
    EXPECT_TRUE(registry.contains("init_audio_engine"));
    // Registering a name twice is a programming error and throws. The empty handler does no harm
    // because the call is refused before the handler could be used.
    EXPECT_THROW(registry.add("init_audio_engine", shell::CommandMode::Main, {}), std::logic_error);
}

TEST(CommandRegistry, HoldsTheEngineCommands) {
    shell::CommandRegistry registry;
    shell::registerEngineCommands(registry);
    const std::vector<std::string> expected = {
        "audio_engine_is_ready", "clear_audio_cache", "engine_play_wav", "engine_stop",
        "get_native_playback_telemetry", "init_audio_engine", "play_cached_audio", "play_native_wav",
        "read_master_spectrum", "shutdown_audio_engine", "test_native_audio", "unload_cached_audio"};
    // The comparison is exact and in alphabetical order, so adding, renaming or dropping an engine
    // command requires a change to the list above.
    EXPECT_EQ(registry.names(), expected);
}

TEST(CommandRegistry, AsyncCommandsAnswerAfterTheHandlerReturnsInAnyOrder) {
    platform::TaskPools pools = platform::TaskPools::createDefault();
    shell::CommandRegistry registry;
    std::promise<void> releaseFirst;
    // A shared future can be copied into the handler, whereas a plain future would make the lambda
    // move-only.
    auto firstGate = releaseFirst.get_future().share();
    registry.add("slow", shell::CommandMode::Async, [firstGate](shell::CommandCall& c) {
        firstGate.wait();
        return shell::CommandOutcome::value(c.integer("n"));
    });
    registry.add("fast", shell::CommandMode::Async, [](shell::CommandCall& c) {
        // The handler waits for a second task in the same pools, so this also needs a free worker
        // while "slow" is holding one.
        auto blocking = c.pools().spawnBlocking([] { return 41; });
        return shell::CommandOutcome::value(blocking.get() + 1);
    });
    auto slow = std::make_shared<testing_support::CapturingResponder>();
    auto fast = std::make_shared<testing_support::CapturingResponder>();
    // The pools are the second member. Passing them explicitly lets the test stop them later
    // without touching the ones that the harness shares between calls.
    shell::CommandEnvironment env{nullptr, &pools, nullptr};
    ASSERT_TRUE(registry.dispatch(platform::Invocation("slow", Json::parse(R"({"n":1})"), slow), env));
    EXPECT_EQ(slow->current().count, 0) << "the handler returned before the answer";
    ASSERT_TRUE(registry.dispatch(platform::Invocation("fast", Json::object(), fast), env));
    // "fast" was sent second and answers first: async commands keep no order among themselves.
    EXPECT_EQ(fast->wait().payload, "42");
    EXPECT_EQ(slow->current().count, 0);
    releaseFirst.set_value();
    EXPECT_EQ(slow->wait().payload, "1");
    // Stopped only after both commands have answered, so that the call below meets pools with no
    // work left in them.
    pools.stop();

    // A refused task must still produce an error answer. The wait below has no time limit, so a
    // call dropped silently would hang here.
    auto late = testing_support::send(registry, "fast", Json::object(), env);
    EXPECT_FALSE(late->wait().ok) << "a stopped pool still answers once";
}

// A gate a command body waits on, opened by the test.
struct Gate {
    // Declared before the future because members are initialised in declaration order and the
    // future is taken from this promise.
    std::promise<void> opened;
    std::shared_future<void> wait = opened.get_future().share();
};

TEST(CommandRegistry, OrderedCommandsRunOffTheMainThreadInTheOrderSent) {
    platform::TaskPools pools = platform::TaskPools::createDefault();
    shell::CommandRegistry registry;
    Gate gate;
    std::mutex mutex;
    std::vector<int> ran;
    // The test thread plays the main thread here: it is the one that dispatches, and no ordered
    // body may run on it.
    const auto dispatcher = std::this_thread::get_id();
    std::atomic<bool> offMainThread{true};
    // The handler keeps its own copy of the shared future, while the other locals are captured by
    // reference and must outlive the pools' work.
    registry.add("long_read", shell::CommandMode::Ordered, [&, wait = gate.wait](shell::CommandCall&) {
        wait.wait();
        return shell::CommandOutcome::none();
    });
    registry.add("step", shell::CommandMode::Ordered, [&](shell::CommandCall& c) {
        if (std::this_thread::get_id() == dispatcher) offMainThread = false;
        // The bodies run on pool threads, so the list needs a lock of its own. The lane gives the
        // order, and the lock makes the access itself orderly.
        std::lock_guard<std::mutex> lock(mutex);
        ran.push_back(c.integer("n"));
        return shell::CommandOutcome::none();
    });
    // The last argument names the lane. Commands registered without one share a lane, which is why
    // "step" queues behind "long_read" and this command does not.
    registry.add("other_lane", shell::CommandMode::Ordered, [](shell::CommandCall&) { return shell::CommandOutcome::none(); },
                 "elsewhere");
    registry.add("meter", shell::CommandMode::Main, [](shell::CommandCall&) { return shell::CommandOutcome::value(1); });
    shell::CommandEnvironment env{nullptr, &pools, nullptr};

    auto longRead = testing_support::send(registry, "long_read", Json::object(), env);
    std::vector<std::shared_ptr<testing_support::CapturingResponder>> steps;
    // Twenty steps are queued behind the blocked command, enough for a wrong order to show in the
    // recorded numbers.
    for (int n = 0; n < 20; ++n) {
        steps.push_back(testing_support::send(registry, "step", Json{{"n", n}}, env));
    }
    // A Main command runs on the dispatching thread, so its answer is there when send returns and
    // needs no wait.
    auto meter = testing_support::send(registry, "meter", Json::object(), env);
    EXPECT_EQ(meter->current().count, 1) << "a main-thread command answers while the lane is busy";
    auto elsewhere = testing_support::send(registry, "other_lane", Json::object(), env);
    // The limited wait turns a blocked lane into a test failure instead of a hang.
    EXPECT_TRUE(elsewhere->waitFor(std::chrono::seconds(30))) << "another lane runs while this one is busy";
    EXPECT_EQ(longRead->current().count, 0);
    for (auto& step : steps) EXPECT_EQ(step->current().count, 0) << "steps wait for the command sent before them";

    // Everything above had to be checked while the gate was closed. Opening it lets the lane work
    // through "long_read" and then the steps.
    gate.opened.set_value();
    for (auto& step : steps) ASSERT_TRUE(step->waitFor(std::chrono::seconds(30))) << "hang guard";
    // Read without waiting: the steps have answered, and this command comes before them in the
    // same lane.
    EXPECT_TRUE(longRead->current().ok);
    std::vector<int> expected(20);
    // Builds 0 to 19, the order in which the steps were sent.
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(ran, expected);
    EXPECT_TRUE(offMainThread);
    pools.stop();
    auto late = testing_support::send(registry, "step", Json{{"n", 1}}, env);
    // Read at once, without a wait, so the refusal must be sent from within the dispatch when the
    // pools are stopped.
    EXPECT_EQ(late->current().payload, "TESSARINE is shutting down");
}

TEST(CommandRegistry, StalledBlockingCommandsHoldNoOtherCommand) {
    platform::TaskPools pools = platform::TaskPools::createDefault();
    shell::CommandRegistry registry;
    Gate gate;
    std::atomic<int> stalled{0};
    // Counts itself before it waits, so the counter shows how many bodies are running and not how
    // many have finished.
    registry.add("stall", shell::CommandMode::Blocking, [&, wait = gate.wait](shell::CommandCall&) {
        ++stalled;
        wait.wait();
        return shell::CommandOutcome::none();
    });
    registry.add("reply", shell::CommandMode::Blocking, [](shell::CommandCall&) { return shell::CommandOutcome::value(2); });
    // Needs two workers in turn, one for the handler and one for its nested task, so it would
    // stall if the blocked commands used up either kind.
    registry.add("compute", shell::CommandMode::Async, [](shell::CommandCall& c) {
        return shell::CommandOutcome::value(c.pools().spawnBlocking([] { return 3; }).get());
    });
    shell::CommandEnvironment env{nullptr, &pools, nullptr};
    // Far more stalls than cores: each holds a worker of its own.
    const int count = 4 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    // Eight cores give 32 stalls. The lower bound of 2 covers a machine that reports one core or 0
    // for unknown, and still gives 8.
    std::vector<std::shared_ptr<testing_support::CapturingResponder>> stalls;
    for (int i = 0; i < count; ++i) {
        stalls.push_back(testing_support::send(registry, "stall", Json::object(), env));
    }
    auto reply = testing_support::send(registry, "reply", Json::object(), env);
    // On a time-out the empty default answer is compared, so the check fails with a readable
    // mismatch instead of reading an empty optional.
    EXPECT_EQ(reply->waitFor(std::chrono::seconds(30)).value_or(testing_support::Answer{}).payload, "2");
    auto compute = testing_support::send(registry, "compute", Json::object(), env);
    EXPECT_EQ(compute->waitFor(std::chrono::seconds(30)).value_or(testing_support::Answer{}).payload, "3");
    // Workers may begin some time after the dispatch, so the count is polled up to 3000 times at
    // 10 ms, about 30 s, and the loop ends early once all are running.
    for (int i = 0; i < 3000 && stalled.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(stalled.load(), count) << "every stall runs at once";
    // The gate is still closed, so an answer here would mean that a command was answered before
    // its body ended.
    for (auto& stall : stalls) EXPECT_EQ(stall->current().count, 0);
    gate.opened.set_value();
    for (auto& stall : stalls) EXPECT_TRUE(stall->waitFor(std::chrono::seconds(30))) << "hang guard";
    pools.stop();
}

TEST(CommandRegistry, MissingStateAndFailuresAnswerOnce) {
    shell::CommandRegistry registry;
    registry.add("needs_state", shell::CommandMode::Main, [](shell::CommandCall& c) {
        // The returned state is not used. Asking for it is enough to turn an unregistered type
        // into an error answer.
        c.state<shell::PlexwellMatrixState>();
        return shell::CommandOutcome::none();
    });
    registry.add("fails", shell::CommandMode::Main,
                 [](shell::CommandCall&) { return shell::CommandOutcome::failure("It broke"); });
    // The default environment carries no states, so the lookup has nothing to search and the call
    // must still answer instead of crashing.
    auto missing = call(registry, "needs_state");
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->count, 1);
    platform::ManagedStates states;
    states.manage(std::make_shared<shell::PlexwellMatrixState>());
    // The pools are left null here, and the harness fills in its shared ones before dispatching.
    auto present = call(registry, "needs_state", Json::object(), {&states, nullptr, nullptr});
    EXPECT_TRUE(present->ok);
    // A command without a result still sends valid JSON, so the caller can parse each successful
    // answer.
    EXPECT_EQ(present->payload, "null");
    EXPECT_EQ(call(registry, "fails")->payload, "It broke");
}

TEST(ManagedStates, FirstRegistrationWins) {
    platform::ManagedStates states;
    EXPECT_TRUE(states.manage(std::make_shared<int>(1)));
    // States are keyed by type, so a second int is refused and the first stays in place. A type
    // that was never registered gives a null pointer.
    EXPECT_FALSE(states.manage(std::make_shared<int>(2)));
    EXPECT_EQ(*states.get<int>(), 1);
    EXPECT_EQ(states.get<double>(), nullptr);
}

TEST(PlexwellSeed, FollowsTheClockRule) {
    using namespace std::chrono;
    using tp = system_clock::time_point;
    // A clock set before the epoch has no usable count, so a fixed seed takes its place.
    EXPECT_EQ(shell::plexwellSeedFromClock(tp(duration_cast<system_clock::duration>(seconds(-5)))),
              0x9e3779b97f4a7c15ULL);
    // The count at the epoch itself is 0, which is raised to 1, so the seed is not zero there. One
    // nanosecond later gives 1 as well.
    EXPECT_EQ(shell::plexwellSeedFromClock(tp()), 1u);
    EXPECT_EQ(shell::plexwellSeedFromClock(tp(duration_cast<system_clock::duration>(nanoseconds(1)))), 1u);
    // 3 s and 7 ns make 3000000007 ns. This needs a system clock that counts in nanoseconds,
    // because the cast to a coarser one would drop the 7.
    EXPECT_EQ(shell::plexwellSeedFromClock(tp(duration_cast<system_clock::duration>(seconds(3) + nanoseconds(7)))),
              3000000007ULL);
}

TEST(SetupSteps, RunInOrderAndStopAtTheFirstFailure) {
    platform::AppConfig config = shell::buildStaticConfiguration(false);
    // Without this the build could be refused, or handed over, while another instance is running.
    config.singleInstance = false;
    auto built = platform::ApplicationBuilder().build(config, {});
    ASSERT_EQ(built.index(), 0u);
    auto& app = *std::get<0>(built);
    std::vector<std::string> ran;
    // The step outlives this call, so its name and failure are copied into it, while the list of
    // steps that ran is shared by reference.
    auto step = [&ran](int order, std::string name, std::optional<std::string> failure) {
        return shell::SetupStep{order, name, [&ran, name, failure](platform::Application&) {
                                    ran.push_back(name);
                                    return failure;
                                }};
    };
    // Passed as 300, 100, 200 and expected to run as 100, 200, 300: the order number decides, not
    // the position in the list.
    EXPECT_EQ(shell::runSetupSteps({step(300, "registry", std::nullopt), step(100, "cache", std::nullopt),
                                    step(200, "workspace", std::nullopt)},
                                   app),
              std::nullopt);
    EXPECT_EQ(ran, (std::vector<std::string>{"cache", "workspace", "registry"}));
    ran.clear();
    // The failing step is itself recorded as run and its text is returned unchanged. The step
    // numbered 300 must not run after it.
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
    // Automation follows the argument, so both values are tried; a constant would pass only one of
    // these two checks.
    EXPECT_FALSE(shell::buildStaticConfiguration(false).automation);
}
