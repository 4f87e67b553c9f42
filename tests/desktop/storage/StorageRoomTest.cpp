// The storage room inside the desktop application: its setup steps on a real
// application, and its commands through the real command registry.
#include "CacheMaintenance.h"
#include "LibraryAudioCache.h"
#include "StorageCommands.h"
#include "StorageRoom.h"
#include "StorageTestSupport.h"
#include "WorkspaceStore.h"

#include "../shell/CommandHarness.h"
#include "../shell/RoomHarness.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <charconv>
#include <cstdlib>

namespace tessarine::storage::testing {
namespace {

using platform::Json;
using testing_support::call;

// Lets registerStorageRoom fill in the commands, setup steps and exit steps, so the tests use the
// same registration as the application.
struct Room : testing_support::RegisteredRoom {
    Room() : RegisteredRoom(registerStorageRoom) {}
};

auto buildApp = testing_support::buildTestApp;

std::string base64(const std::string& bytes) {
    // The length reported by sodium includes a terminating NUL: three bytes encode to four
    // characters, but the buffer needs five. The last one is dropped again below.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

// Gives each test an application whose storage setup steps have already run, and runs the exit
// steps afterwards. Commands go through run; ok and error add the expectation about the outcome
// and hand back the parsed record or the raw message.
class StorageRoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = buildApp();
        ASSERT_TRUE(app);
        // An empty optional means that all steps succeeded; otherwise it holds a failed step's
        // message.
        ASSERT_EQ(shell::runSetupSteps(room.setupSteps, *app), std::nullopt);
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed assertion, and then there may be no
        // application.
        if (app) shell::runExitSteps(room.exitSteps, app->states());
    }
    // The answer is empty when no command has this name, which is different from a command that
    // ran and failed.
    std::optional<testing_support::Answer> run(const std::string& name, Json args = Json::object()) {
        return call(room.commands, name, std::move(args), {&app->states(), &app->pools(), app.get()});
    }
    Json ok(const std::string& name, Json args = Json::object()) {
        auto answer = run(name, std::move(args));
        EXPECT_TRUE(answer && answer->ok) << name << ": " << (answer ? answer->payload : "unknown");
        // After a failure the caller gets a null Json and the test continues, so check the type
        // before reading fields if the outcome is in doubt.
        return answer && answer->ok ? Json::parse(answer->payload) : Json();
    }
    std::string error(const std::string& name, Json args) {
        auto answer = run(name, std::move(args));
        EXPECT_TRUE(answer && !answer->ok) << name << " answered " << (answer ? answer->payload : "unknown");
        // The payload of a failed command is plain message text, so it is not parsed.
        return answer ? answer->payload : "";
    }

    // Declared before app and therefore destroyed after it, so the registered steps and commands
    // outlive the application.
    Room room;
    std::unique_ptr<platform::Application> app;
};

TEST(StorageRoom, RegistersEveryStorageCommandAndItsSteps) {
    Room room;
    // The names are compared in alphabetical order, so a new command has to be inserted at its
    // sorted place.
    const std::vector<std::string> expected = {
        "cache_audio_file", "cache_audio_file_trimmed", "cache_library_audio", "cache_server_audio_base64",
        "clear_library_audio_cache", "inspect_my_sample", "library_audio_cache_stats", "scan_my_samples_root",
        "workspace_cache_asset", "workspace_delete", "workspace_gc_assets", "workspace_import_local_asset",
        "workspace_list", "workspace_load", "workspace_promote_cached_asset", "workspace_restore_asset",
        "workspace_save", "workspace_storage_stats", "workspace_store_cached_audio"};
    EXPECT_EQ(room.commands.names(), expected);
    // Ties the registry to the storage_commands table: a command added to only one of them changes
    // one count.
    EXPECT_EQ(room.commands.names().size(), storage_commands().size());
    std::vector<std::pair<int, std::string>> steps;
    for (const auto& step : room.setupSteps) steps.emplace_back(step.order, step.name);
    // The order numbers matter: the maintenance thread starts last, after both stores have been
    // opened.
    EXPECT_EQ(steps, (std::vector<std::pair<int, std::string>>{
                         {100, "library audio cache"}, {200, "workspace store"}, {400, "cache maintenance thread"}}));
    ASSERT_EQ(room.exitSteps.size(), 1u);
    platform::ManagedStates empty;
    room.exitSteps[0].run(empty);  // nothing registered: nothing to stop
}

TEST_F(StorageRoomTest, SetupOpensTheStoresAndExitJoinsTheMaintenanceThread) {
    EXPECT_TRUE(app->state<LibraryAudioCache>());
    EXPECT_TRUE(app->state<WorkspaceStore>());
    EXPECT_TRUE(app->state<CacheMaintenanceThread>());
    EXPECT_TRUE(app->state<LibraryAudioCache>()->folder().string().starts_with(app->paths().data.string()));
    EXPECT_TRUE(fs::is_directory(app->state<WorkspaceStore>()->manifests_folder()));
    EXPECT_TRUE(app->state<WorkspaceStore>()->root().string().starts_with(app->paths().data.string()));
    // With TearDown the exit steps run three times here, so they must accept a thread that has
    // already been joined.
    shell::runExitSteps(room.exitSteps, app->states());
    shell::runExitSteps(room.exitSteps, app->states());  // exit-requested, then exit
}

TEST_F(StorageRoomTest, WorkspaceRoundTripThroughTheRegistry) {
    EXPECT_EQ(run("workspace_list")->payload, "[]");
    // A null workspaceId asks for a new workspace, and the unknown key "extra" is ignored instead
    // of refused.
    const Json saved = ok("workspace_save", {{"name", "Kick ideas"}, {"stateJson", R"({"tray":[1,2]})"},
                                             {"assetIds", Json::array()}, {"workspaceId", nullptr}, {"extra", 1}});
    ASSERT_TRUE(saved.is_object());
    const std::string id = saved.at("id");
    const Json listed = ok("workspace_list");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("id"), id);
    EXPECT_EQ(listed[0].at("name"), "Kick ideas");
    // Json keeps keys in the order they were written, so comparing the two key lists checks order
    // as well as presence.
    std::vector<std::string> keys;
    for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> listedKeys;
    for (auto it = listed[0].begin(); it != listed[0].end(); ++it) listedKeys.push_back(it.key());
    EXPECT_EQ(listedKeys, keys) << "one record form, keys in their own order";
    // The state comes back as the same text that was saved, not as a nested object.
    EXPECT_EQ(ok("workspace_load", {{"workspaceId", id}}).at("stateJson"), R"({"tray":[1,2]})");
    ok("workspace_delete", {{"workspaceId", id}});
    EXPECT_EQ(run("workspace_list")->payload, "[]");
    // Saving a workspace without assets leaves the audio cache empty. The limits are 1024 MiB at
    // most and 700 MiB as the target.
    EXPECT_EQ(run("library_audio_cache_stats")->payload,
              R"({"entryCount":0,"sizeBytes":0,"maximumBytes":1073741824,"targetBytes":734003200})");
}

TEST_F(StorageRoomTest, ArgumentsAreDecodedByTheRegistryBeforeAnythingRuns) {
    struct Case {
        const char* command;
        Json args;
        const char* message;
    };
    // Only the first bad argument is reported: with both workspaceId and name wrong, the message
    // names workspaceId. A missing key and an explicit null both read as "nothing". Values are not
    // converted, so 12.5 is no integer and 1 is no boolean, and one wrong element refuses the
    // whole array.
    const std::vector<Case> cases = {
        {"workspace_save", {{"name", 3}, {"stateJson", "{}"}, {"assetIds", Json::array()}},
         "Command workspace_save received an invalid argument `name`: expected a text, got the number 3"},
        {"workspace_save", {{"name", "n"}, {"stateJson", "{}"}, {"assetIds", {"a", 1}}},
         "Command workspace_save received an invalid argument `assetIds`: expected an array of texts, got array"},
        {"workspace_save", {{"workspaceId", 7}, {"name", 3}},
         "Command workspace_save received an invalid argument `workspaceId`: expected a text, got the number 7"},
        {"workspace_load", Json::object(),
         "Command workspace_load received an invalid argument `workspaceId`: expected a text, got nothing"},
        {"workspace_store_cached_audio", {{"sampleId", 12.5}, {"originalName", "x"}},
         "Command workspace_store_cached_audio received an invalid argument `sampleId`: expected a 32-bit integer, "
         "got the number 12.5"},
        {"cache_audio_file_trimmed", {{"inputPath", "x"}, {"trimStartMs", 1}},
         "Command cache_audio_file_trimmed received an invalid argument `fadeInMs`: expected a number, got nothing"},
        {"workspace_restore_asset", {{"assetId", "a"}, {"originalName", "o"}, {"cacheInEngine", 1}},
         "Command workspace_restore_asset received an invalid argument `cacheInEngine`: expected a boolean, got the "
         "number 1"},
        {"scan_my_samples_root", {{"rootPath", nullptr}},
         "Command scan_my_samples_root received an invalid argument `rootPath`: expected a text, got nothing"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.message) << c.command;
    EXPECT_EQ(run("workspace_list")->payload, "[]") << "no refused save wrote anything";
}

TEST_F(StorageRoomTest, RecordsKeepTheirKeyOrderAndShortestFloats) {
    const fs::path folder = freshFolder();
    writeFile(folder / "Kicks" / "kick one.wav", sineWav(44100, 4410, 60.0));
    const Json scanned = ok("scan_my_samples_root", {{"rootPath", folder.string()}});
    ASSERT_EQ(scanned.size(), 1u) << scanned.dump();

    auto answer = run("inspect_my_sample",
                      {{"inputPath", (folder / "Kicks" / "kick one.wav").string()}, {"folder", "Kicks"}, {"region", "R"}});
    ASSERT_TRUE(answer && answer->ok) << answer->payload;
    EXPECT_TRUE(answer->payload.starts_with(R"({"success":true,"artist":"MY SAMPLES","category":)"))
        << answer->payload.substr(0, 80);
    // The raw text is searched because parsing would lose how each number was printed. The 12
    // below is the length of this key with its quotes, colon and bracket.
    const auto start = answer->payload.find(R"("waveform":[)");
    ASSERT_NE(start, std::string::npos);
    const auto end = answer->payload.find(']', start);
    // A view into the answer's payload, so the answer has to stay alive through the loop.
    std::string_view numbers(answer->payload.data() + start + 12, end - start - 12);
    int checked = 0;
    while (!numbers.empty()) {
        const auto comma = numbers.find(',');
        const std::string token(numbers.substr(0, comma));
        const float value = std::strtof(token.c_str(), nullptr);
        char shortest[32];
        // Without a precision, to_chars writes the fewest digits that read back as the same float.
        // Parsing the token and printing it again must therefore give the same text.
        auto printed = std::to_chars(shortest, shortest + sizeof shortest, value);
        EXPECT_EQ(token, std::string(shortest, printed.ptr)) << "a waveform point in its float's shortest form";
        ++checked;
        // The last number has no comma after it; the view then becomes empty and the loop ends.
        numbers = comma == std::string_view::npos ? std::string_view() : numbers.substr(comma + 1);
    }
    // An empty array would pass the loop without a single comparison.
    EXPECT_GT(checked, 0);
}

TEST_F(StorageRoomTest, ACommandWithoutItsStateAnswersTheStateError) {
    // The empty context carries no managed states, so the lookup fails; the command must answer
    // with an error that names the type it needed.
    auto answer = call(room.commands, "workspace_list", Json::object(), {});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_NE(answer->payload.find("WorkspaceStore"), std::string::npos) << answer->payload;
}

TEST_F(StorageRoomTest, EngineCachingThroughTheRegistryOnTheDevice) {
    auto cached = run("cache_server_audio_base64", {{"audioBase64", base64(sineWav(48000, 4800))}});
    ASSERT_TRUE(cached && cached->ok) << cached->payload;
    EXPECT_TRUE(cached->payload.starts_with(R"({"nativeCacheId":)")) << cached->payload;
    const Json record = Json::parse(cached->payload);
    EXPECT_FALSE(record.at("reused").get<bool>());
    // The URI from the first answer is all that is needed to load the audio again, and a null fade
    // counts as not given.
    const Json loaded = ok("cache_library_audio", {{"cacheUri", record.at("cacheUri")}, {"fadeInMs", nullptr}});
    // Loading again gives a new, higher engine id, while the cache on disk still counts one entry.
    EXPECT_GT(loaded.get<int>(), record.at("nativeCacheId").get<int>());
    EXPECT_EQ(ok("library_audio_cache_stats").at("entryCount"), 1);
    // Three characters are not a complete base64 group of four.
    EXPECT_EQ(error("cache_server_audio_base64", {{"audioBase64", "abc"}}), "The server returned invalid base64 audio.");
}

TEST(StorageRoomSetup, ABrokenDataFolderEndsStartUpWithTheCachesMessage) {
    // A regular file stands where the data folder's parent should be, so no folder can be created
    // below it, whoever runs the test.
    const fs::path blocker = freshFolder() / "not-a-folder";
    writeFile(blocker, "x");
    const char* before = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer from getenv. The pointer is later only
    // tested for null, which tells an unset variable from an empty one.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    // The application takes its data path from the variable while it is built, so the environment
    // can be restored straight away, before any assertion can leave the test.
    auto app = buildApp();
    if (before != nullptr) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(app);

    Room room;
    // Opening the cache directly on the same path yields the expected message, so its wording is
    // not repeated here.
    const auto expected = LibraryAudioCache::open(app->paths().data);
    ASSERT_FALSE(expected);
    EXPECT_EQ(shell::runSetupSteps(room.setupSteps, *app), expected.error());
    EXPECT_FALSE(app->state<LibraryAudioCache>());
    EXPECT_FALSE(app->state<WorkspaceStore>()) << "later steps did not run";
    EXPECT_FALSE(app->state<CacheMaintenanceThread>());
}

} // namespace
} // namespace tessarine::storage::testing
