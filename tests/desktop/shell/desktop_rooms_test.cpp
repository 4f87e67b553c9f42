// Every room the executable registers: the setup steps in their order on a
// real application, the exit steps, and a failing step that stops what the
// steps before it started.
#include "CommandHarness.h"
#include "RoomHarness.h"
#include "shell/DesktopRoom.h"
#include "shell/Run.h"

#include "CacheMaintenance.h"
#include "FarsteadRegistry.h"
#include "LibraryAudioCache.h"
#include "WorkspaceStore.h"

#include <gtest/gtest.h>

using namespace tessarine;
using platform::Json;

namespace {

using testing_support::buildTestApp;

struct AllRooms : testing_support::RegisteredRoom {
    AllRooms() : RegisteredRoom(shell::registerAllDesktopRooms) {}
};

}  // namespace

TEST(DesktopRooms, SetupStepsRunInTheirOrderAndExitStopsTheThreads) {
    AllRooms rooms;
    std::vector<std::pair<int, std::string>> steps;
    for (const auto& step : rooms.setupSteps) steps.emplace_back(step.order, step.name);
    std::stable_sort(steps.begin(), steps.end(), [](auto& a, auto& b) { return a.first < b.first; });
    const std::vector<std::pair<int, std::string>> expected = {{100, "library audio cache"},
                                                              {200, "workspace store"},
                                                              {300, "plug-in link discovery"},
                                                              {400, "cache maintenance thread"}};
    EXPECT_EQ(steps, expected);
    for (const char* name : {"list_farsteads", "workspace_list", "cache_server_audio_base64", "init_audio_engine",
                             "set_farstead_pitch_mode", "library_audio_cache_stats", "export_kilnworth_preview",
                             "set_kilnworth_automation", "render_processing_rack"}) {
        EXPECT_TRUE(rooms.commands.contains(name)) << name;
    }

    auto app = buildTestApp();
    ASSERT_TRUE(app);
    ::testing::internal::CaptureStdout();
    const auto failure = shell::runSetupHook(rooms.setupSteps, rooms.exitSteps, *app);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(failure, std::nullopt);
    EXPECT_TRUE(app->state<storage::LibraryAudioCache>());
    EXPECT_TRUE(app->state<storage::WorkspaceStore>());
    EXPECT_TRUE(app->state<storage::CacheMaintenanceThread>());
    ASSERT_TRUE(app->state<farstead::FarsteadRegistry>());

    const shell::CommandEnvironment env{&app->states(), &app->pools(), app.get()};
    EXPECT_EQ(testing_support::call(rooms.commands, "list_farsteads", Json::object(), env)->payload, "[]");
    EXPECT_EQ(testing_support::call(rooms.commands, "workspace_list", Json::object(), env)->payload, "[]");

    shell::runExitSteps(rooms.exitSteps, app->states());
    shell::runExitSteps(rooms.exitSteps, app->states());
    // Discovery is stopped: its port is free for a new registry.
    ::testing::internal::CaptureStdout();
    auto again = farstead::FarsteadRegistry::start();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(again.registry) << again.error;
}

TEST(DesktopRooms, AFailingStepEndsSetupAndStopsWhatTheEarlierStepsStarted) {
    auto app = buildTestApp();
    ASSERT_TRUE(app);
    std::vector<std::string> ran;
    std::vector<shell::SetupStep> steps = {
        {300, "fails", [&](platform::Application&) -> std::optional<std::string> {
             ran.push_back("fails");
             return "disk is gone";
         }},
        {100, "starts", [&](platform::Application&) -> std::optional<std::string> {
             ran.push_back("starts");
             return std::nullopt;
         }},
        {400, "never", [&](platform::Application&) -> std::optional<std::string> {
             ran.push_back("never");
             return std::nullopt;
         }},
    };
    std::vector<shell::ExitStep> exits = {{"first", [&](platform::ManagedStates&) { ran.push_back("exit first"); }},
                                          {"second", [&](platform::ManagedStates&) { ran.push_back("exit second"); }}};
    EXPECT_EQ(shell::runSetupHook(steps, exits, *app), "disk is gone");
    EXPECT_EQ(ran, (std::vector<std::string>{"starts", "fails", "exit second", "exit first"}));
}
