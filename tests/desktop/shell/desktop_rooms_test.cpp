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

#include <map>

using namespace tessarine;
using platform::Json;

namespace {

using testing_support::buildTestApp;

// Hands the registration function to the harness base, which fills `commands`, `setupSteps` and
// `exitSteps` from it. Each test that builds one gets a fresh set, so nothing registered in one
// test reaches the next.
struct AllRooms : testing_support::RegisteredRoom {
    AllRooms() : RegisteredRoom(shell::registerAllDesktopRooms) {}
};

}  // namespace

// Checks the step list as plain data first, then runs the same steps on an application, looks up
// the state each should have left, calls two commands against that state, and finally runs the
// exit steps. A failure early on therefore tells a wrong registration from a step that went wrong
// while running.
TEST(DesktopRooms, SetupStepsRunInTheirOrderAndExitStopsTheThreads) {
    AllRooms rooms;
    std::vector<std::pair<int, std::string>> steps;
    for (const auto& step : rooms.setupSteps) steps.emplace_back(step.order, step.name);
    // Works on the copied pairs, so `rooms.setupSteps` goes to the hook below in the order it was
    // registered. Only the number is compared, and the stable sort keeps two steps that share a
    // number in registration order, which makes the comparison repeatable.
    std::stable_sort(steps.begin(), steps.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // Compared as a whole list: a step that is added, dropped, renamed or renumbered fails here,
    // so a new setup step needs its row in this table too.
    const std::vector<std::pair<int, std::string>> expected = {{100, "library audio cache"},
                                                              {200, "workspace store"},
                                                              {300, "plug-in link discovery"},
                                                              {400, "cache maintenance thread"}};
    EXPECT_EQ(steps, expected);
    // A spot check by name, with EXPECT so that each missing command is reported in one run. The
    // full list and its places are held by EveryCommandRunsWhereItsRoomSays below.
    for (const char* name : {"list_farsteads", "workspace_list", "cache_server_audio_base64", "init_audio_engine",
                             "set_farstead_pitch_mode", "library_audio_cache_stats", "export_kilnworth_preview",
                             "set_kilnworth_automation", "render_processing_rack"}) {
        EXPECT_TRUE(rooms.commands.contains(name)) << name;
    }

    auto app = buildTestApp();
    // Must stop the test when it fails, since `*app` is dereferenced from here on.
    ASSERT_TRUE(app);
    ::testing::internal::CaptureStdout();
    // The result is kept in a variable and checked only after the capture has ended. An ASSERT
    // inside the capture would return with stdout still redirected for the tests that follow. The
    // captured text itself is thrown away.
    const auto failure = shell::runSetupHook(rooms.setupSteps, rooms.exitSteps, *app);
    ::testing::internal::GetCapturedStdout();
    // An empty optional means that no step failed; otherwise it holds the failing step's message,
    // which the assertion prints.
    ASSERT_EQ(failure, std::nullopt);
    EXPECT_TRUE(app->state<storage::LibraryAudioCache>());
    EXPECT_TRUE(app->state<storage::WorkspaceStore>());
    EXPECT_TRUE(app->state<storage::CacheMaintenanceThread>());
    // ASSERT where the three lines above use EXPECT: without the registry there is no point in
    // calling commands against these states.
    ASSERT_TRUE(app->state<farstead::FarsteadRegistry>());

    // Holds bare pointers into the application, so `app` has to outlive every call made with this
    // environment.
    const shell::CommandEnvironment env{&app->states(), &app->pools(), app.get()};
    // The payload is the answer as JSON text. Both lists must be empty, so the test also depends
    // on starting with no farstead linked and no workspace stored.
    EXPECT_EQ(testing_support::call(rooms.commands, "list_farsteads", Json::object(), env)->payload, "[]");
    EXPECT_EQ(testing_support::call(rooms.commands, "workspace_list", Json::object(), env)->payload, "[]");

    // Run twice on purpose: an exit step must accept finding its work already stopped, and the
    // second pass must neither crash nor hang.
    shell::runExitSteps(rooms.exitSteps, app->states());
    shell::runExitSteps(rooms.exitSteps, app->states());
    // Discovery is stopped: its port is free for a new registry.
    ::testing::internal::CaptureStdout();
    // `app` and its states are still alive at this point, so a start that succeeds shows that the
    // exit steps released the port, not the destruction of the application.
    auto again = farstead::FarsteadRegistry::start();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(again.registry) << again.error;
}

// The steps are listed as 300, 100, 400 so that the run also proves the hook sorts by number.
// Traced: 100 runs and succeeds, 300 runs and returns its message, 400 is skipped, then the exit
// steps run from last to first.
TEST(DesktopRooms, AFailingStepEndsSetupAndStopsWhatTheEarlierStepsStarted) {
    auto app = buildTestApp();
    ASSERT_TRUE(app);
    // The lambdas below append to this by reference, so it is declared before them and outlives
    // both step lists. Its order is the evidence the test rests on.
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
    // Given as first, second and expected back as second, first, so that what was started last is
    // stopped first.
    std::vector<shell::ExitStep> exits = {{"first", [&](platform::ManagedStates&) { ran.push_back("exit first"); }},
                                          {"second", [&](platform::ManagedStates&) { ran.push_back("exit second"); }}};
    // The failing step's text comes back unchanged, with no step name or number added to it.
    EXPECT_EQ(shell::runSetupHook(steps, exits, *app), "disk is gone");
    // Both exit steps run although just one setup step succeeded: exit steps are not paired with
    // setup steps, so each must cope with something that was never started.
    EXPECT_EQ(ran, (std::vector<std::string>{"starts", "fails", "exit second", "exit first"}));
}

// Where every command runs is part of its contract: the engine, stores and
// files one at a time on the ordered lane, the plug-in link's control, the
// MY SAMPLES scan and the constant-Q pictures each on a lane of its own, polls on the task pool, network
// waits on the blocking-call pool.
// A command moved to another place fails here by name.
TEST(DesktopRooms, EveryCommandRunsWhereItsRoomSays) {
    using Place = shell::CommandRegistry::Place;
    using shell::CommandMode;
    // An ordered place is a mode plus a lane name. Commands that share a name share a lane, so the
    // name decides which commands wait for one another.
    const Place kLane{CommandMode::Ordered, shell::kCommandLane};
    const Place kPlugInLane{CommandMode::Ordered, "farstead"};
    const Place kScanLane{CommandMode::Ordered, "my-samples"};
    const Place kPictureLane{CommandMode::Ordered, "spectral-pictures"};
    // The modes that are not ordered carry an empty lane name, and the loop at the end compares it
    // too, so naming a lane for such a command would fail.
    const Place kPool{CommandMode::Async, ""};
    const Place kBlocking{CommandMode::Blocking, ""};
    const Place kMain{CommandMode::Main, ""};
    // The map sorts its rows by command name, which the name comparison below relies on. A
    // repeated key would be dropped silently, and the size check after the table catches that.
    // Adding a command means adding a row here and raising that count.
    const std::map<std::string, Place> table = {
        {"apply_cqt_spectral_session_stroke", kLane},
        {"apply_quorvane_resampling", kBlocking},
        {"audio_engine_is_ready", kLane},
        {"begin_cqt_spectral_session", kLane},
        {"begin_processing_edit_session", kLane},
        {"bind_farstead_sample", kPlugInLane},
        {"cache_audio_file", kLane},
        {"cache_audio_file_trimmed", kLane},
        {"cache_dravel_remote_audio", kBlocking},
        {"cache_library_audio", kLane},
        {"cache_server_audio_base64", kLane},
        {"cancel_plexwell_matrix_pending", kLane},
        {"clear_audio_cache", kLane},
        {"clear_farstead_processing", kPlugInLane},
        {"clear_library_audio_cache", kLane},
        {"clone_cached_audio_for_rondelay", kLane},
        {"clone_plexwell_matrix_layers", kLane},
        {"copy_native_audio_file", kBlocking},
        {"create_cqt_spectral_edit", kLane},
        {"create_dravel_cqt_morph", kLane},
        {"crop_processing_edit_session", kLane},
        {"desktop_maker_api_base", kMain},
        {"desktop_token_balance", kBlocking},
        {"detect_kilnworth_pitch", kLane},
        {"embed_driftle_anchor", kBlocking},
        {"empty_desktop_cache", kLane},
        {"end_cqt_spectral_session", kLane},
        {"end_fade_processing_edit_session", kLane},
        {"end_processing_edit_session", kLane},
        {"engine_play_wav", kLane},
        {"engine_stop", kLane},
        {"export_cached_audio", kLane},
        {"export_kilnworth_preview", kLane},
        {"generate_envisia_sound", kBlocking},
        {"get_farstead_state", kPlugInLane},
        {"get_farstead_telemetry", kPool},
        {"get_native_playback_telemetry", kPool},
        {"hold_page_samples", kMain},
        {"init_audio_engine", kLane},
        {"inspect_my_sample", kLane},
        {"library_audio_cache_stats", kLane},
        {"list_desktop_impulse_responses", kLane},
        {"list_farsteads", kPool},
        {"load_driftle_candidate", kBlocking},
        {"load_library_region", kBlocking},
        {"load_processing_rack_presets", kLane},
        {"play_body_tail_morph", kLane},
        {"play_cached_audio", kLane},
        {"play_cached_audio_with_processing", kLane},
        {"play_gaborator_roundtrip", kLane},
        {"play_kilnworth_preview", kLane},
        {"play_kilnworth_region", kLane},
        {"play_native_wav", kBlocking},
        {"play_transient_body_morph", kLane},
        {"prefetch_plexwell_matrix_layer", kBlocking},
        {"prepare_plexwell_matrix", kLane},
        {"process_audio_file", kLane},
        {"process_audio_gain", kLane},
        {"process_wav_gain", kLane},
        {"publish_cached_dravel_source", kBlocking},
        {"publish_dravel_source", kBlocking},
        {"read_cqt_spectral_session", kPictureLane},
        {"read_cqt_spectral_session_history", kLane},
        {"read_cqt_spectral_session_progress", kPool},
        {"read_cqt_spectrogram", kPictureLane},
        {"read_desktop_waveform", kLane},
        {"read_master_spectrum", kBlocking},
        {"redo_cqt_spectral_session", kLane},
        {"redo_processing_edit_session", kLane},
        {"refresh_kilnworth_preview", kLane},
        {"release_lost_page_samples", kLane},
        {"release_plexwell_matrix", kLane},
        {"remix_plexwell_matrix", kLane},
        {"remodel_dravel_brute", kBlocking},
        {"render_dravel_brute", kBlocking},
        {"render_plexwell_artist_morph", kBlocking},
        {"render_plexwell_classic", kBlocking},
        {"render_processing_rack", kLane},
        {"respin_plexwell_matrix_layer", kBlocking},
        {"reverse_processing_edit_session", kLane},
        {"save_processing_rack_presets", kLane},
        {"scan_my_samples_root", kScanLane},
        {"search_driftle_candidates", kBlocking},
        {"set_farstead_live_sync", kPlugInLane},
        {"set_farstead_pitch_mode", kPlugInLane},
        {"set_kilnworth_audition_character", kLane},
        {"set_kilnworth_audition_filters", kLane},
        {"set_kilnworth_automation", kLane},
        {"set_kilnworth_main_preview_looping", kLane},
        {"set_kilnworth_main_preview_pitch", kLane},
        {"set_kilnworth_main_preview_region_filters", kLane},
        {"shutdown_audio_engine", kLane},
        {"test_native_audio", kBlocking},
        {"unbind_farstead", kPlugInLane},
        {"undo_cqt_spectral_session", kLane},
        {"undo_processing_edit_session", kLane},
        {"unload_cached_audio", kLane},
        {"update_farstead_processing", kPlugInLane},
        {"update_processing_rack", kLane},
        {"workspace_cache_asset", kLane},
        {"workspace_delete", kLane},
        {"workspace_gc_assets", kLane},
        {"workspace_import_local_asset", kLane},
        {"workspace_list", kLane},
        {"workspace_load", kLane},
        {"workspace_promote_cached_asset", kLane},
        {"workspace_restore_asset", kLane},
        {"workspace_save", kLane},
        {"workspace_storage_stats", kLane},
        {"workspace_store_cached_audio", kLane},
    };
    // The 105 front-end commands, the spectral session's history depth and
    // build progress, the page's holds and their release after a crash, and
    // the page's question for the API host.
    ASSERT_EQ(table.size(), 110u);
    AllRooms rooms;
    std::vector<std::string> expectedNames;
    for (const auto& [name, place] : table) expectedNames.push_back(name);
    // Comparing the whole lists catches both directions: a row with no registered command, and a
    // registered command with no row. It also requires `names()` to answer in ascending order, as
    // the map does.
    EXPECT_EQ(rooms.commands.names(), expectedNames);
    for (const auto& [name, place] : table) {
        const auto registered = rooms.commands.placeOf(name);
        // Ends the test at a missing name, because the optional is dereferenced on the next lines.
        // Mode and lane are then compared apart, so the message shows which of the two moved.
        ASSERT_TRUE(registered) << name;
        EXPECT_EQ(registered->mode, place.mode) << name;
        EXPECT_EQ(registered->lane, place.lane) << name;
    }
}
