// Temporary renders, the save command's checks and cache emptying, against
// real files and the real engine on the JACK dummy device.
#include "../shell/CommandHarness.h"
#include "RenderTestSupport.h"
#include "platform/RenderFolder.h"
#include "renders/RenderCommands.h"
#include "renders/RenderFiles.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>
#include <tessarine_engine.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessarine;
using namespace tessarine::testing_support;
using platform::Json;
namespace fs = std::filesystem;

namespace {

// Exercises temporary renders from export to save to cleanup, using real folders, the audio engine
// and the library audio cache. The fixture finds the render folder, gives each test a work folder
// beside it, and empties both afterwards, so tests do not see each other's renders. render plants
// a file, save copies one and turns the result into comparable text through errorOf, and
// cachedSample puts a sample in the engine, which has to be initialised first. The last test
// reaches the same functions through registered commands instead of direct calls.
template <typename T>
std::string errorOf(const storage::Result<T>& result) {
    return result ? "(accepted)" : result.error();
}

class RenderFilesTest : public ::testing::Test {
protected:
    // Tells the JACK client library not to launch a server itself, so initialising the engine can
    // only join one that is already running. It is set before the first test body, ahead of any
    // engine start.
    static void SetUpTestSuite() { setenv("JACK_NO_START_SERVER", "1", 1); }
    fs::path temp = fs::temp_directory_path();
    // GoogleTest builds a new fixture object per test, so this runs before each body. The path is
    // fixed here, and later changes to TMPDIR inside a test do not move it.
    fs::path renders = platform::renderFolder();
    fs::path work = temp / "render-files";
    void SetUp() override { fs::create_directories(work); }
    void TearDown() override {
        // Runs after tests that never started the engine too, so samples and engine state do not
        // carry over into the next test.
        tessarine_engine_shutdown();
        fs::remove_all(work);
        // Removes the entries and keeps the folder itself.
        for (const auto& entry : fs::directory_iterator(renders)) fs::remove_all(entry.path());
    }
    std::string render(const fs::path& path, const std::string& bytes = "RIFF render bytes") {
        writeFile(path, bytes);
        return path.string();
    }
    std::string save(const std::string& input, const fs::path& output) {
        auto saved = renders::copy_native_audio_file(input, output.string());
        // An accepted save has to answer with the output path exactly as it was given. The check
        // sits here so that every test going through this helper gets it.
        if (saved) EXPECT_EQ(*saved, output.string());
        return errorOf(saved);
    }
    int cachedSample() {
        // 4,800 mono frames at 48 kHz make a tenth of a second at a constant half scale.
        const std::string wav = wavBytes({.rate = 48000}, intSamples(std::vector<std::int32_t>(4800, 16384), 2));
        return tessarine_engine_cache_wav_memory(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size());
    }
};

}  // namespace

TEST_F(RenderFilesTest, RenderFolderIsPrivateAndRefusedWhenNotOurs) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link at this path would fail the directory check
    // even if it pointed to a proper folder.
    ASSERT_EQ(::lstat(renders.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits; what is left must grant the owner everything and nobody
    // else anything.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(renders, temp / ("tessarine-" + std::to_string(::getuid())));

    const char* saved = std::getenv("TMPDIR");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string original = saved ? saved : "";
    // Points TMPDIR elsewhere for the length of one check. This has an effect because the render
    // folder is looked up again on each call rather than remembered from the first one.
    auto withTemp = [&](const fs::path& other, auto check) {
        setenv("TMPDIR", other.c_str(), 1);
        check();
        setenv("TMPDIR", original.c_str(), 1);
    };
    const fs::path linked = work / "linked", open = work / "open";
    fs::create_directories(linked);
    fs::create_directories(open / ("tessarine-" + std::to_string(::getuid())));
    // Set explicitly, since the mode create_directories gives depends on the process umask. 0755
    // lets other users read the folder, which is enough for a refusal.
    fs::permissions(open / ("tessarine-" + std::to_string(::getuid())), fs::perms(0755));
    // The link leads to the genuine private folder, so it is the link itself that gets refused and
    // not the permissions behind it.
    fs::create_directory_symlink(renders, linked / ("tessarine-" + std::to_string(::getuid())));
    for (const fs::path& bad : {linked, open})
        withTemp(bad, [&] {
            EXPECT_THROW(platform::renderFolder(), std::runtime_error) << bad;
            // rfind with position 0 can only match at the start, so a result of 0 means the
            // message begins with this prefix. The system's own wording after it is left open.
            EXPECT_EQ(errorOf(renders::export_cached_audio(1)).rfind("Could not prepare the temporary WAV folder: ", 0), 0u);
            // The input is a proper render in the real folder, because `renders` was resolved
            // before TMPDIR changed. The refusal therefore comes from verifying the folder, not
            // from the file.
            EXPECT_EQ(errorOf(renders::copy_native_audio_file(render(renders / "tessarine_a.wav"), (work / "o.wav").string()))
                          .rfind("Could not verify the temporary folder: ", 0), 0u);
        });
}

TEST_F(RenderFilesTest, SaveAcceptsOnlyRendersInsideTheRenderFolder) {
    fs::create_directories(renders / "tessarine_folder.wav");
    // A sibling whose name merely starts with the render folder's name. Comparing paths as plain
    // text prefixes would take it for the inside of the folder.
    fs::create_directories(temp / (renders.filename().string() + "x"));
    render(work / "tessarine_outside.wav");
    // The two links show that the location is judged after resolving them: both lie in the render
    // folder, but the one whose target is outside is refused and the other is saved.
    fs::create_symlink(work / "tessarine_outside.wav", renders / "tessarine_link_out.wav");
    render(renders / "tessarine_target.wav");
    fs::create_symlink(renders / "tessarine_target.wav", renders / "tessarine_link_in.wav");
    struct Case {
        std::string input;
        const char* error;  // null: saved
    };
    // The render calls write their files while this table is being built, so all inputs exist
    // before the loop starts. That is also why the row going through ".." can name
    // tessarine_in_tmp.wav without creating it. The rows show that the prefix is matched with its
    // underscore and in lower case, while the extension may be in either case.
    const std::vector<Case> cases = {
        {(renders / "tessarine_missing.wav").string(), "The rendered audio file no longer exists"},
        {(renders / "tessarine_folder.wav").string(), "The rendered audio file no longer exists"},
        {render(renders / "tessarine_\xff.wav"), "The rendered audio filename is invalid"},
        {render(renders / "tessarine_x.wave"), "Only TESSARINE WAV renders can be saved"},
        {render(renders / "tessarine_x.mp3"), "Only TESSARINE WAV renders can be saved"},
        {render(renders / "tessarine_x"), "Only TESSARINE WAV renders can be saved"},
        {render(renders / "TESSARINE_x.wav"), "The selected file is not an TESSARINE native render"},
        {render(renders / "tessarine.wav"), "The selected file is not an TESSARINE native render"},
        {render(renders / "render_x.wav"), "The selected file is not an TESSARINE native render"},
        {(work / "tessarine_outside.wav").string(), "The rendered WAV is outside the TESSARINE temporary folder"},
        {render(temp / "tessarine_in_tmp.wav"), "The rendered WAV is outside the TESSARINE temporary folder"},
        {render(temp / (renders.filename().string() + "x") / "tessarine_x.wav"),
         "The rendered WAV is outside the TESSARINE temporary folder"},
        {(renders / ".." / "tessarine_in_tmp.wav").string(), "The rendered WAV is outside the TESSARINE temporary folder"},
        {(renders / "tessarine_link_out.wav").string(), "The rendered WAV is outside the TESSARINE temporary folder"},
        {(renders / "tessarine_link_in.wav").string(), nullptr},
        {render(renders / "tessarine_x.WAV"), nullptr},
        {render(renders / "tessarine_x.wav"), nullptr},
    };
    for (const Case& c : cases) {
        const fs::path output = work / "saved" / "out.wav";
        // Cleared before each case so that an output found below was made by this case and not by
        // an earlier accepted one.
        fs::remove_all(work / "saved");
        EXPECT_EQ(save(c.input, output), c.error ? c.error : "(accepted)") << c.input;
        EXPECT_EQ(fs::exists(output), c.error == nullptr) << c.input;
        if (!c.error) EXPECT_EQ(readFile(output), "RIFF render bytes");
        if (!c.error) EXPECT_TRUE(fs::exists(c.input)) << "the render stays where it was";
    }
}

TEST_F(RenderFilesTest, SaveCreatesFoldersReplacesFilesAndLeavesARenderSavedOntoItselfWhole) {
    const std::string input = render(renders / "tessarine_dravel_1_2.wav", "fresh render");
    const fs::path deep = work / "a" / "b" / "c" / "kick.wav";
    EXPECT_EQ(save(input, deep), "(accepted)");
    EXPECT_EQ(readFile(deep), "fresh render");

    // The old content is longer than the render, so overwriting without cutting the file to length
    // would leave a visible tail.
    writeFile(work / "old.wav", "an older, longer file that is replaced");
    EXPECT_EQ(save(input, work / "old.wav"), "(accepted)");
    EXPECT_EQ(readFile(work / "old.wav"), "fresh render");

    // The second spelling differs as text but names the same file, so comparing path strings would
    // not be enough to notice a save onto itself.
    for (const fs::path& self : {fs::path(input), renders / "." / "tessarine_dravel_1_2.wav"}) {
        EXPECT_EQ(save(input, self), "(accepted)");
        EXPECT_EQ(readFile(input), "fresh render") << "saving onto itself must not truncate it";
    }

    // Two different stages fail here. A regular file stands where a parent folder is needed, so
    // creating the folder fails; then a directory occupies the output name, so the folder step
    // passes and the save itself fails.
    writeFile(work / "file", "x");
    EXPECT_EQ(save(input, work / "file" / "out.wav").rfind("Could not create the destination folder: ", 0), 0u);
    fs::create_directories(work / "taken.wav");
    EXPECT_EQ(save(input, work / "taken.wav").rfind("Could not save the rendered WAV: ", 0), 0u);
}

TEST_F(RenderFilesTest, ADiskFullPartWayLeavesTheReplacedFileWhole) {
    const std::string input = render(renders / "tessarine_dravel_3_4.wav", std::string(20000, 'r'));
    writeFile(work / "keep.wav", "the producer's earlier save");
    {
        // The render holds 20,000 bytes, so a 4,096-byte limit stops the copy part way. The block
        // ends the limit before the checks below, and the input was written before it began.
        tessarine::testing::FileSizeLimit limit(4096);
        EXPECT_EQ(save(input, work / "keep.wav").rfind("Could not save the rendered WAV: ", 0), 0u);
    }
    EXPECT_EQ(readFile(work / "keep.wav"), "the producer's earlier save");
    // The input lives in the render folder, so keep.wav is the one file expected here and a
    // leftover partial copy would show in the list.
    EXPECT_EQ(namesIn(work), std::vector<std::string>{"keep.wav"}) << "no temporary file is left";
}

TEST_F(RenderFilesTest, ExportWritesTheCachedSampleAsANamedRender) {
    ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server of the test run";
    const int id = cachedSample();
    ASSERT_GT(id, 0);
    auto path = renders::export_cached_audio(id);
    ASSERT_TRUE(path.ok()) << path.error();
    const fs::path written(*path);
    EXPECT_EQ(written.parent_path(), renders);
    // regex_match has to cover the whole name, so nothing may come before the prefix or after the
    // extension. The sample's ID stands in the name in decimal.
    EXPECT_TRUE(std::regex_match(written.filename().string(), std::regex("tessarine_dravel_" + std::to_string(id) + "_[0-9]{13}\\.wav")))
        << *path;
    const std::string bytes = readFile(written);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(save(*path, work / "kept.wav"), "(accepted)") << "an export is a render the save accepts";

    // Counts the folder's entries; a default-constructed directory_iterator is the end marker.
    // Comparing counts catches a file created before the ID was looked up.
    const auto before = std::distance(fs::directory_iterator(renders), fs::directory_iterator());
    EXPECT_EQ(errorOf(renders::export_cached_audio(id + 1000)), "Cached sample ID was not found");
    EXPECT_EQ(errorOf(renders::export_cached_audio(-7)), "Cached sample ID was not found");
    EXPECT_EQ(std::distance(fs::directory_iterator(renders), fs::directory_iterator()), before) << "a refusal leaves no file";
}

TEST_F(RenderFilesTest, EmptyingClearsBothCachesAndTheWorkspaceRuntimeFolder) {
    ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server of the test run";
    auto cache = storage::LibraryAudioCache::open(storage::Result<fs::path>(work / "data"));
    ASSERT_TRUE(cache.ok()) << cache.error();
    // Three 16-bit samples are enough, because the test compares the reclaimed size with the size
    // the store reported and not with a fixed number.
    const std::string blob = wavBytes({}, intSamples({1, 2, 3}, 2));
    auto stored = cache->store(std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
    ASSERT_TRUE(stored.ok()) << stored.error();
    const int id = cachedSample();
    ASSERT_GT(id, 0);
    const fs::path appCache = work / "cache";
    // One nested file inside workspace-runtime and one file beside it, to show that the subfolder
    // goes as a whole and its neighbours stay.
    writeFile(appCache / "workspace-runtime" / "deep" / "asset.wav", "x");
    writeFile(appCache / "keep.txt", "other cache files stay");

    auto emptied = renders::empty_desktop_cache(*cache, appCache);
    ASSERT_TRUE(emptied.ok()) << emptied.error();
    // The data folder is new and holds this single entry, so the bytes reclaimed equal its size.
    // The second run below finds nothing and reports 0.
    EXPECT_EQ(emptied->libraryCacheBytesReclaimed, stored->sizeBytes);
    // Compared as text, which also fixes the key names and their order.
    EXPECT_EQ(renders::to_wire(*emptied).dump(),
              R"({"libraryCacheBytesReclaimed":)" + std::to_string(stored->sizeBytes) + R"(,"nativeCacheCleared":true})");
    EXPECT_FALSE(cache->load_uri(stored->uri).ok());
    // The same ID was valid before the call, so this refusal shows that the engine's cache was
    // emptied along with the library's.
    EXPECT_EQ(errorOf(renders::export_cached_audio(id)), "Cached sample ID was not found");
    EXPECT_FALSE(fs::exists(appCache / "workspace-runtime"));
    EXPECT_TRUE(fs::exists(appCache / "keep.txt"));

    auto again = renders::empty_desktop_cache(*cache, appCache);
    ASSERT_TRUE(again.ok()) << "a missing workspace-runtime folder is fine: " << again.error();
    EXPECT_EQ(again->libraryCacheBytesReclaimed, 0u);
    // Without an application cache folder there is no workspace-runtime to remove, and the call
    // still succeeds.
    EXPECT_TRUE(renders::empty_desktop_cache(*cache, std::nullopt).ok());
}

TEST_F(RenderFilesTest, CommandsAreRegisteredWithTheirModesAndDecodeTheirKeys) {
    shell::CommandRegistry registry;
    std::vector<shell::SetupStep> steps;
    shell::DesktopRoom room{registry, steps};
    renders::registerRenderCommands(room);
    // Finding a name proves registration alone. Four of the seven are then called below, which
    // tests how their keys are decoded.
    for (const char* name : {"process_wav_gain", "process_audio_file", "process_audio_gain", "read_desktop_waveform",
                             "export_cached_audio", "copy_native_audio_file", "empty_desktop_cache"})
        EXPECT_TRUE(registry.contains(name)) << name;

    platform::TaskPools pools = platform::TaskPools::createDefault();
    platform::ManagedStates states;
    auto cache = storage::LibraryAudioCache::open(storage::Result<fs::path>(work / "data"));
    ASSERT_TRUE(cache.ok());
    // The commands reach the cache through the managed states in `env`, not through the local
    // variable. `env` holds plain pointers, so `states` and `pools` must outlive the calls.
    states.manage(std::make_shared<storage::LibraryAudioCache>(*cache));
    const shell::CommandEnvironment env{&states, &pools, nullptr};

    auto gained = call(registry, "process_audio_gain", Json{{"samples", {0.5, -0.25}}, {"gain", 2}}, env);
    EXPECT_EQ(gained->json(), Json::parse("[1.0,-0.5]"));
    const std::string input = render(renders / "tessarine_cmd.wav");
    auto saved = call(registry, "copy_native_audio_file",
                      Json{{"inputPath", input}, {"outputPath", (work / "cmd.wav").string()}}, env);
    EXPECT_TRUE(saved->ok) << saved->payload;
    EXPECT_EQ(saved->json(), (work / "cmd.wav").string());
    writeFile(work / "w.wav", wavBytes({}, intSamples({16384}, 2)));
    auto waveform = call(registry, "read_desktop_waveform",
                         Json{{"inputPath", (work / "w.wav").string()}, {"points", 4}, {"includeSpectrogram", false}}, env);
    // One frame at 44.1 kHz lasts 1000 / 44100 = 0.0227 ms, and 16384 / 32768 gives the level 0.5.
    // Four points were asked for, but a single frame yields a single level.
    EXPECT_EQ(waveform->payload, R"({"peaks":[0.5],"duration_ms":0.022675736961451247,"spectrogram":null})");
    auto badPoints = call(registry, "read_desktop_waveform",
                          Json{{"inputPath", "x"}, {"points", -1}, {"includeSpectrogram", false}}, env);
    EXPECT_FALSE(badPoints->ok);
    auto emptied = call(registry, "empty_desktop_cache", Json::object(), env);
    EXPECT_TRUE(emptied->ok) << emptied->payload;
    // `states` is declared after `pools` and so destroyed before it. Stopping the pools here ends
    // their work while the states still exist.
    pools.stop();
}
