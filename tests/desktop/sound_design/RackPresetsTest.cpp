// The rack presets file: exact storage, the checks before the file is
// touched, and a save interrupted before its rename leaving the previous
// presets loadable.
#include "desktop/shell/CommandHarness.h"
#include "StoreFiles.h"
#include "sound_design/RackCommands.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tessarine;
namespace fs = std::filesystem;

namespace {

// Clears everything below the named folder but does not create the path, so the code under test
// has to make both missing levels itself. The name must not be empty, because remove_all would
// then reach the temporary folder itself.
fs::path freshFolder(const char* name) {
    const fs::path folder = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / name / "nested" / "data";
    fs::remove_all(folder.parent_path().parent_path());
    return folder;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes straight to the file and bypasses the save, so a test can plant content that the save
// would refuse. The folder must exist already.
void writeFile(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Folds each possible outcome into one string so that a test needs a single comparison. Failures
// start with "error: ", a missing file gives "null", and a result that is not one JSON string
// starts with "not a text: ".
std::string loaded(const fs::path& folder) {
    auto outcome = sound_design::load_processing_rack_presets(folder);
    if (!outcome.ok()) return "error: " + outcome.error();
    if (outcome.raw()) return "not a text: " + *outcome.raw();
    // The file's content goes to the page as one JSON string.
    if (!outcome.json().is_null() && !outcome.json().is_string()) return "not a text: " + outcome.json().dump();
    return outcome.json().is_null() ? "null" : outcome.json().get<std::string>();
}

}  // namespace

TEST(RackPresets, StoresExactlyWhatWasSentAndChecksBeforeWriting) {
    const fs::path folder = freshFolder("presets-exact");
    EXPECT_EQ(loaded(folder), "null");  // no file: null, not an empty array
    EXPECT_TRUE(fs::is_directory(folder));

    // The space after the comma matters: parsing the text and writing it out again could lose it,
    // so finding it in the file shows that the text is stored as sent.
    ASSERT_TRUE(sound_design::save_processing_rack_presets(folder, "[1, 2]").ok());
    EXPECT_EQ(readFile(folder / "rack-presets.json"), "[1, 2]");
    EXPECT_EQ(loaded(folder), "[1, 2]");

    EXPECT_EQ(sound_design::save_processing_rack_presets(folder, "{}").error(),
              "Processing-rack presets must be a JSON array");
    // Only the start is compared, because the rest of the message is the parser's own wording.
    EXPECT_EQ(sound_design::save_processing_rack_presets(folder, "[1,").error().rfind(
                  "Processing-rack preset JSON is invalid: ", 0),
              0u);
    EXPECT_EQ(readFile(folder / "rack-presets.json"), "[1, 2]");

    const std::pair<std::string, std::string> files[] = {
        {"[]", "[]"},
        {"{}", "error: Processing-rack preset file must contain a JSON array"},
        {"\xFF[]", "error: Could not read processing-rack presets: stream did not contain valid UTF-8"},
    };
    // Each row replaces the file and loads it again. In the last one the FF byte is reported as a
    // read error, so the UTF-8 check comes before the JSON is parsed.
    for (const auto& [content, expected] : files) {
        writeFile(folder / "rack-presets.json", content);
        EXPECT_EQ(loaded(folder), expected) << content;
    }
    writeFile(folder / "rack-presets.json", "[1,");
    EXPECT_EQ(loaded(folder).rfind("error: Processing-rack preset file is invalid: ", 0), 0u);
    // Only the temporary files of interrupted saves may sit beside it.
    for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path().filename(), "rack-presets.json");
}

TEST(RackPresets, AnInterruptedSaveKeepsThePreviousPresets) {
    const fs::path folder = freshFolder("presets-crash");
    ASSERT_TRUE(sound_design::save_processing_rack_presets(folder, R"([{"name":"warm"}])").ok());
    for (auto step : {storage::AtomicWriteStep::Write, storage::AtomicWriteStep::Sync, storage::AtomicWriteStep::Rename}) {
        // The hook lambda captures nothing, so the step reaches it through a static. It is
        // assigned in a separate statement because a static is initialised only on the first pass
        // of the loop.
        static storage::AtomicWriteStep stopAt;
        stopAt = step;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The hook is set in the child alone and stops it just before the chosen step. _exit
            // runs no destructors and flushes no streams, so it leaves the disk as a crash would.
            storage::test_hooks::set_atomic_write_hook([](storage::AtomicWriteStep s, bool after) {
                if (s == stopAt && !after) _exit(7);
            });
            sound_design::save_processing_rack_presets(folder, R"([{"name":"bright"}, {"name":"dark"}])");
            // Reached only if the hook did not fire. The parent then sees 0 in place of 7 and the
            // test fails. It also keeps the child from running on into the parent's checks.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 7);
        // Even when the child stops just before the rename, with the new text already written, the
        // old presets must still load.
        EXPECT_EQ(loaded(folder), R"([{"name":"warm"}])") << (int) step;
    }
    // The next save clears what the interrupted ones left beside the file.
    ASSERT_TRUE(sound_design::save_processing_rack_presets(folder, "[]").ok());
    EXPECT_EQ(loaded(folder), "[]");
    for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path().filename(), "rack-presets.json");
}

TEST(RackPresets, TheCommandsNeedTheApplicationDataFolder) {
    shell::CommandRegistry commands;
    std::vector<shell::SetupStep> steps;
    // The room is given no data folder, so both commands must report that it is unknown.
    shell::DesktopRoom room{commands, steps};
    sound_design::registerRackCommands(room);
    const std::string unknown = "Could not locate TESSARINE app data: The application's local data folder is unknown";
    EXPECT_EQ(testing_support::call(commands, "load_processing_rack_presets")->payload, unknown);
    EXPECT_EQ(testing_support::call(commands, "save_processing_rack_presets", platform::Json{{"presetsJson", "[]"}})->payload,
              unknown);
    // The array check comes before the folder is looked for.
    EXPECT_EQ(testing_support::call(commands, "save_processing_rack_presets", platform::Json{{"presetsJson", "{}"}})->payload,
              "Processing-rack presets must be a JSON array");
    // The presets have to arrive as a string; a number is refused.
    EXPECT_FALSE(testing_support::call(commands, "save_processing_rack_presets", platform::Json{{"presetsJson", 5}})->ok);
}
