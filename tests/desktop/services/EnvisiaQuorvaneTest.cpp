// Envisia text-to-sound and Quorvane resampling against the maker fake:
// request bytes, header and RIFF tables, the sources, and the stored results.
#include "MakerTestSupport.h"

#include "desktop/shell/CommandHarness.h"
#include "desktop/shell/RoomHarness.h"

#include "LibraryAudioCache.h"
#include "services/EnvisiaSound.h"
#include "services/QuorvaneResampling.h"
#include "shell/PublicSampleNames.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

using namespace tessarine;
using namespace tessarine::testing_support;
using platform::Json;
namespace fs = std::filesystem;

namespace {

const httplib::Headers kNoHeaders;

class EnvisiaTest : public MakerServiceTest {
protected:
    storage::Result<services::NativeQuorvaneResult> generate(const std::string& prompt, std::int32_t duration = 4) {
        return services::generate_envisia_sound(pools, prompt, duration);
    }
};

std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

}  // namespace

TEST_F(EnvisiaTest, SendsTheTrimmedPromptAndClampedDurationWithSortedKeys) {
    struct Case {
        std::int32_t duration;
        int sent;
    };
    // Durations are held to 1 through 8: 0 and -5 are sent as 1, 30 as 8, and 4 stays.
    for (const Case c : {Case{0, 1}, Case{30, 8}, Case{-5, 1}, Case{4, 4}}) {
        reply(200, smallWav());
        auto made = generate("  deep\tkick \n", c.duration);
        ASSERT_TRUE(made) << made.error();
        const auto request = lastRequest();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/morph-api/desktop-envisia");
        // The raw bytes are compared, so key order and the lack of spaces count. The white space
        // around the prompt is gone, but the tab inside it stays and is sent as a JSON escape.
        EXPECT_EQ(request.body, "{\"duration\":" + std::to_string(c.sent) + ",\"prompt\":\"deep\\tkick\"}");
        EXPECT_EQ(header(request, "Authorization"), std::string("Bearer ") + kTestToken);
        EXPECT_EQ(header(request, "Content-Type"), "application/json");
    }
}

TEST_F(EnvisiaTest, PromptChecksComeBeforeAnyRequest) {
    reply(200, smallWav());
    const std::string letters2000 = repeated("\xC3\xA9", 2000);  // two bytes each, counted once
    // U+3000, the ideographic space, counts as white space too, so a prompt of it and ASCII blanks
    // is empty. With the good reply waiting above, a prompt that slipped through would come back
    // as a success.
    EXPECT_EQ(errorOf(generate(" \t\n\u3000")), "ENVISIA prompt is empty.");
    // 2001 letters are refused and 2000 are accepted below although they fill 4000 bytes, so the
    // limit counts code points.
    EXPECT_EQ(errorOf(generate(letters2000 + "\xC3\xA9")), "ENVISIA prompt is too long.");
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_TRUE(generate(letters2000)) << "exactly 2000 letters are sent";
    EXPECT_EQ(requestCount(), 1u);

    signOut();
    EXPECT_EQ(errorOf(generate("kick")), services::kSignInMessage);
    EXPECT_EQ(requestCount(), 1u);
}

TEST_F(EnvisiaTest, NameAndBalanceHeadersAndTheStoredFile) {
    struct Case {
        httplib::Headers headers;
        std::string name;
        std::optional<std::int64_t> balance;
    };
    // The name is cut to its last path part. One with a letter outside ASCII, or whose last part
    // is no usable file name, as in "/" and "a/..", falls back to the default. The balance must be
    // a whole number: "+12" gives 12 and "-3" gives -3, but "12.5" and "-" give none, and the
    // sound is still accepted.
    const std::vector<Case> cases{
        {{}, "Envisia_Sound.wav", std::nullopt},
        {{{"x-tessarine-name", "pads/Warm Pad.wav"}, {"x-tessarine-token-balance", "12"}}, "Warm Pad.wav", 12},
        {{{"x-tessarine-name", "caf\xC3\xA9.wav"}, {"x-tessarine-token-balance", "+12"}}, "Envisia_Sound.wav", 12},
        {{{"x-tessarine-name", "/"}, {"x-tessarine-token-balance", "12.5"}}, "Envisia_Sound.wav", std::nullopt},
        {{{"x-tessarine-name", "a/.."}, {"x-tessarine-token-balance", "-"}}, "Envisia_Sound.wav", std::nullopt},
        {{{"x-tessarine-token-balance", "-3"}}, "Envisia_Sound.wav", -3},
    };
    for (const auto& c : cases) {
        const std::string wav = smallWav();
        reply(200, wav, c.headers);
        auto made = generate("kick");
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(made->name, c.name);
        EXPECT_EQ(made->tokenBalance, c.balance) << c.name;
        const fs::path path(made->nativePath);
        // The name comes from a header, so the folder is checked as well: "pads/Warm Pad.wav" must
        // not place the file in a subfolder.
        EXPECT_EQ(path.parent_path(), platform::renderFolder());
        EXPECT_TRUE(path.filename().string().starts_with("tessarine_envisia_"));
        EXPECT_TRUE(path.filename().string().ends_with("_" + c.name));
        EXPECT_EQ(readFile(path), wav);
        // Compared as text, so the order of the keys counts, and a missing balance has to be
        // written as null instead of being left out.
        const Json wire = services::to_wire(*made);
        EXPECT_EQ(wire.dump(), Json({{"name", c.name},
                                     {"nativePath", made->nativePath},
                                     {"tokenBalance", c.balance ? Json(*c.balance) : Json(nullptr)}})
                                   .dump());
    }
}

TEST_F(EnvisiaTest, OnlyARiffBodyIsStoredAndFailuresStoreNothing) {
    struct Case {
        int status;
        std::string body;
        std::string message;  // empty: stored
    };
    // A body needs the tag RIFF and at least 12 bytes: 4 and 7 make 11 and are refused, 4 and 8
    // make 12 and are stored, even with nothing but zeros after the tag. Error texts carry the
    // trimmed body, so an empty one leaves the message ending in a colon and a space.
    const std::vector<Case> cases{
        {200, "RIFF" + std::string(7, 'x'), "The ENVISIA service returned invalid WAV audio."},
        {200, "RIFX" + std::string(40, 'x'), "The ENVISIA service returned invalid WAV audio."},
        {200, "{\"error\":\"quota\"}", "The ENVISIA service returned invalid WAV audio."},
        {200, "RIFF" + std::string(8, '\0'), ""},
        {500, "  busy \n", "ENVISIA failed (500 Internal Server Error): busy"},
        {402, "", "ENVISIA failed (402 Payment Required): "},
    };
    for (const auto& c : cases) {
        // Empties the folder left by the round before, so a name found after a failure can only
        // come from that failure.
        for (const auto& entry : fs::directory_iterator(platform::renderFolder())) fs::remove(entry.path());
        reply(c.status, c.body, {{"x-tessarine-token-balance", "5"}});
        auto made = generate("kick");
        if (c.message.empty()) {
            ASSERT_TRUE(made) << made.error();
            EXPECT_EQ(readFile(made->nativePath), c.body);
        } else {
            EXPECT_EQ(errorOf(made), c.message);
            EXPECT_EQ(renderFolderNames(), std::vector<std::string>{});
        }
    }
    // No service listening.
    setenv("TESSARINE_MAKER_API_BASE", "http://127.0.0.1:1", 1);
    EXPECT_TRUE(errorOf(generate("kick")).starts_with("Could not contact the ENVISIA service: ")) << errorOf(generate("kick"));
}

TEST_F(EnvisiaTest, ResultsOfOneMillisecondLandInTwoIntactFiles) {
    // Every name of the next three seconds is taken already: the result moves
    // on to a free millisecond and no earlier file is touched.
    const std::uint64_t now = std::get<0>(plexwell::plexwell_now_millis());
    // One file for each millisecond, so the result meets a taken name as long as it is stored
    // within three seconds of the clock reading above.
    for (std::uint64_t ms = now; ms < now + 3000; ++ms)
        writeFile(platform::renderFolder() / ("tessarine_envisia_" + std::to_string(ms) + "_Kick.wav"), "earlier");
    reply(200, smallWav(), {{"x-tessarine-name", "Kick.wav"}});
    auto made = generate("kick");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(readFile(made->nativePath), smallWav());
    std::size_t earlier = 0;
    // Counts the files whose text is still the old one; an overwritten file would bring the total
    // below 3000.
    for (const auto& entry : fs::directory_iterator(platform::renderFolder()))
        if (entry.path() != fs::path(made->nativePath)) earlier += readFile(entry.path()) == "earlier";
    EXPECT_EQ(earlier, 3000u);

    // Many at once with the same name: as many files, each whole.
    for (const auto& entry : fs::directory_iterator(platform::renderFolder())) fs::remove(entry.path());
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element without a lock and no
    // element moves. On failure the slot holds the error text, which names no stored file and so
    // fails the comparison below.
    std::vector<std::string> paths(8);
    for (std::size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back([&, i] {
            auto result = generate("kick");
            paths[i] = result ? result->nativePath : result.error();
        });
    for (auto& thread : threads) thread.join();
    // unique drops only neighbouring duplicates, so the paths have to be sorted first; an end that
    // does not move means eight different paths.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
    for (const auto& path : paths) EXPECT_EQ(readFile(path), smallWav()) << path;
}

namespace {

class QuorvaneTest : public MakerServiceTest {
protected:
    // A set of arguments that passes the checks, from which a test changes the fields it is about.
    // The name in sourceSample differs from that of the file, so an upload shows which of the two
    // was used.
    services::QuorvaneArguments args(std::string inputPath) {
        services::QuorvaneArguments a;
        a.inputPath = std::move(inputPath);
        a.sourceSample = Json{{"name", "tray/Snare Top.wav"}, {"id", 7}};
        a.mode = "remodel";
        a.prompt = "  brighter ";
        a.remodelAmount = 5;
        a.transmutaMode = "relative";
        return a;
    }
    storage::Result<services::NativeQuorvaneResult> resample(const services::QuorvaneArguments& a) {
        return services::apply_quorvane_resampling(pools, *cache, a);
    }
    Json lastUpload() { return Json::parse(lastRequest().body); }
    void SetUp() override {
        MakerServiceTest::SetUp();
        data = fs::temp_directory_path() / "quorvane";
        fs::create_directories(data);
        cache.emplace(*storage::LibraryAudioCache::open(storage::Result<fs::path>(data / "cache")));
        source = data / "Kick 01.wav";
        writeFile(source, smallWav());
    }
    fs::path data, source;
    std::optional<storage::LibraryAudioCache> cache;
};

}  // namespace

TEST_F(QuorvaneTest, ArgumentChecksComeBeforeAnySourceOrRequest) {
    using services::QuorvaneArguments;
    // Ordered comparisons with NaN are false, so a check written as start < 0 or start >= end
    // would let it through; the region has to be refused for it too.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::function<void(QuorvaneArguments&)> change;
        std::string message;  // empty: accepted
    };
    const std::string mode = "Unsupported Quorvane Resampling mode.";
    const std::string relation = "Unsupported Transmuta relationship mode.";
    const std::string region = "The Quorvane Resampling region is invalid.";
    // A region needs both ends, with 0 <= start < end <= 1, so one end alone and two equal ends
    // are refused. Modes are matched with their case. A sourceCacheId goes before inputPath: 0
    // gets its own message though the path is bad as well, and 42 is refused though the path is
    // good. The cache scheme counts in lower case, so in capitals the text is taken as a file
    // path.
    const std::vector<Case> cases{
        {[](QuorvaneArguments& a) { a.mode = "Remodel"; }, mode},
        {[](QuorvaneArguments& a) { a.transmutaMode = ""; }, relation},
        {[](QuorvaneArguments& a) { a.mode = "reenvisia"; a.transmutaMode = "Relative"; }, relation},
        {[](QuorvaneArguments& a) { a.startRatio = 0.5; a.endRatio = 0.5; }, region},
        {[](QuorvaneArguments& a) { a.startRatio = -0.1; a.endRatio = 0.5; }, region},
        {[](QuorvaneArguments& a) { a.startRatio = 0.2; a.endRatio = 1.2; }, region},
        {[](QuorvaneArguments& a) { a.endRatio = 0.5; }, region},
        {[](QuorvaneArguments& a) { a.startRatio = 0.5; }, region},
        {[nan](QuorvaneArguments& a) { a.startRatio = nan; a.endRatio = 0.5; }, region},
        {[](QuorvaneArguments& a) { a.inputPath = "/nowhere/at/all.wav"; a.sourceCacheId = 0; },
         "The Quorvane Resampling native source is invalid."},
        {[](QuorvaneArguments& a) { a.sourceCacheId = 42; }, "The Quorvane Resampling native source is no longer cached."},
        {[](QuorvaneArguments& a) { a.inputPath = "TESSARINE-CACHE://" + std::string(64, 'a'); }, ""},
        {[](QuorvaneArguments& a) { a.inputPath = "tessarine-cache://" + std::string(64, 'a'); },
         "This cached sample is no longer available."},
    };
    for (const auto& c : cases) {
        auto a = args(source.string());
        c.change(a);
        const std::string got = errorOf(resample(a));
        // An empty message stands for a row that passes the argument checks and fails later, when
        // its path is opened as a file.
        if (c.message.empty())
            EXPECT_TRUE(got.starts_with("Could not open the source audio: ")) << got;
        else
            EXPECT_EQ(got, c.message);
    }
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(renderFolderNames(), std::vector<std::string>{}) << "a failed export leaves no temporary";

    for (const auto& [start, end] : {std::pair{0.0, 1.0}, std::pair{0.25, 0.5}}) {
        reply(200, smallWav());
        auto a = args(source.string());
        a.startRatio = start;
        a.endRatio = end;
        EXPECT_TRUE(resample(a)) << start << ".." << end;
        EXPECT_EQ(lastUpload()["start_ratio"], start);
        EXPECT_EQ(lastUpload()["end_ratio"], end);
    }
}

TEST_F(QuorvaneTest, FileSourceUploadsItsBytesUnderItsOwnName) {
    reply(200, smallWav(100), {{"x-tessarine-name", "out/Resampled Kick.wav"}, {"x-tessarine-token-balance", "40"}});
    auto a = args(source.string());
    // 25 is above the range and is sent as 10; the second upload below sends -3 as 0.
    a.remodelAmount = 25;
    auto made = resample(a);
    ASSERT_TRUE(made) << made.error();
    const auto request = lastRequest();
    EXPECT_EQ(request.path, "/morph-api/desktop-reenvisia");
    EXPECT_EQ(header(request, "Authorization"), std::string("Bearer ") + kTestToken);
    const Json upload = Json::parse(request.body);
    // Json keeps the keys in the order they were read, so this pins the order of the fields on the
    // wire, with the ratios present even when they are null.
    std::vector<std::string> keys;
    for (const auto& item : upload.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"file_name", "audio_base64", "source_sample", "mode", "prompt",
                                              "remodel_amount", "transmuta_mode", "start_ratio", "end_ratio"}));
    EXPECT_EQ(upload["file_name"], "Kick 01.wav") << "a file path sends the file's own name";
    EXPECT_EQ(fromBase64(upload["audio_base64"]), smallWav());
    EXPECT_EQ(upload["source_sample"], a.sourceSample);
    EXPECT_EQ(upload["prompt"], "  brighter ") << "sent unchanged";
    EXPECT_EQ(upload["remodel_amount"], 10);
    EXPECT_EQ(upload["start_ratio"], nullptr);
    EXPECT_EQ(upload["end_ratio"], nullptr);
    EXPECT_EQ(upload.dump(), request.body) << "written compactly";

    EXPECT_EQ(made->name, "Resampled Kick.wav");
    EXPECT_EQ(made->tokenBalance, 40);
    EXPECT_TRUE(fs::path(made->nativePath).filename().string().starts_with("tessarine_qvrs_"));
    EXPECT_EQ(readFile(made->nativePath), smallWav(100));
    EXPECT_EQ(readFile(source), smallWav()) << "the source file stays";
    EXPECT_EQ(renderFolderNames(), std::vector<std::string>{fs::path(made->nativePath).filename().string()});

    reply(200, smallWav());
    a.mode = "reenvisia";
    a.remodelAmount = -3;
    ASSERT_TRUE(resample(a));
    EXPECT_EQ(lastUpload()["remodel_amount"], 0);
    EXPECT_EQ(lastUpload()["mode"], "reenvisia");
}

TEST_F(QuorvaneTest, CacheSourceTakesItsNameFromTheSourceSample) {
    const auto stored = cache->store(bytesOf(smallWav(200)));
    ASSERT_TRUE(stored) << stored.error();
    struct Case {
        Json sourceSample;
        std::string fileName;
    };
    // The last path part of the name is used. No name, a name that is no string, one ending in
    // ".." and a null sample fall back to a fixed name, yet the sample itself is forwarded as it
    // came.
    for (const auto& c : {Case{Json{{"name", "a/b/Tray Snare.wav"}}, "Tray Snare.wav"},
                          Case{Json{{"id", 3}}, "tessarine-cache-source.wav"},
                          Case{Json{{"name", 12}}, "tessarine-cache-source.wav"},
                          Case{Json{{"name", "folder/.."}}, "tessarine-cache-source.wav"},
                          Case{Json(nullptr), "tessarine-cache-source.wav"}}) {
        reply(200, smallWav());
        // A cache URI in place of a path makes the bytes come from the store, and such a URI has
        // no file name to offer for the upload.
        auto a = args(stored->uri);
        a.sourceSample = c.sourceSample;
        ASSERT_TRUE(resample(a));
        EXPECT_EQ(lastUpload()["file_name"], c.fileName);
        EXPECT_EQ(fromBase64(lastUpload()["audio_base64"]), smallWav(200));
        EXPECT_EQ(lastUpload()["source_sample"], c.sourceSample);
    }
}

TEST_F(QuorvaneTest, SourceSizeAndAnswerChecks) {
    const fs::path empty = data / "empty.wav";
    writeFile(empty, "");
    EXPECT_EQ(errorOf(resample(args(empty.string()))), "The Quorvane Resampling source must be between 1 byte and 64 MB.");
    EXPECT_EQ(errorOf(resample(args(data.string()))), "The Quorvane Resampling source is not a file.");

    // Sparse files: 64 MiB is sent, one byte more is refused by its size, unread.
    const fs::path big = data / "big.wav";
    writeFile(big, "RIFF");
    // 67108865 is 64 times 1048576 plus 1, the first size refused; the cut by one byte further
    // down gives the largest size accepted.
    ASSERT_EQ(::truncate(big.c_str(), 67108865), 0);
    EXPECT_EQ(errorOf(resample(args(big.string()))), "The Quorvane Resampling source must be between 1 byte and 64 MB.");
    EXPECT_EQ(requestCount(), 0u);
    ASSERT_EQ(::truncate(big.c_str(), 67108864), 0);
    reply(200, smallWav());
    EXPECT_TRUE(resample(args(big.string())));
    // Base64 turns 3 bytes into 4 characters. 67108864 / 3 is 22369621 in integers, and 4 times
    // that is 89478484; the one byte left over and the other fields make the body longer, so the
    // file was sent whole.
    EXPECT_EQ(lastRequest().body.size() > 67108864u / 3 * 4, true);

    // 11 bytes are one too few, as for ENVISIA, while the 12 of the next reply pass. There the
    // balance "many" is no number, which gives no balance instead of an error.
    reply(200, "RIFF" + std::string(7, '\0'), {{"x-tessarine-token-balance", "many"}});
    EXPECT_EQ(errorOf(resample(args(source.string()))), "The Quorvane Resampling service returned invalid WAV audio.");
    reply(200, "RIFF" + std::string(8, '\0'), {{"x-tessarine-token-balance", "many"}});
    auto made = resample(args(source.string()));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->tokenBalance, std::nullopt);
    EXPECT_EQ(made->name, "tessarine_quorvane.wav");
    reply(503, " down ");
    EXPECT_EQ(errorOf(resample(args(source.string()))), "Quorvane Resampling failed (503 Service Unavailable): down");

    signOut();
    EXPECT_EQ(errorOf(resample(args(source.string()))), services::kSignInMessage);
}

TEST_F(QuorvaneTest, CommandsDecodeTheirArgumentsThroughTheChannel) {
    platform::ManagedStates states;
    states.manage(std::make_shared<storage::LibraryAudioCache>(*cache));
    const shell::CommandEnvironment env{&states, &pools, nullptr};
    RegisteredRoom quorvane(services::registerQuorvaneCommand);
    RegisteredRoom envisia(services::registerEnvisiaCommand);

    reply(200, smallWav(), {{"x-tessarine-token-balance", "3"}});
    // sourceSample is present and null here, which is accepted; leaving the key out is refused
    // further down.
    const Json base{{"inputPath", source.string()}, {"sourceSample", nullptr}, {"mode", "remodel"},
                    {"prompt", ""},  {"remodelAmount", 2},          {"transmutaMode", "relative"}};
    auto answer = call(quorvane.commands, "apply_quorvane_resampling", base, env);
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->payload : "not registered");
    EXPECT_EQ(answer->json()["tokenBalance"], 3);
    EXPECT_EQ(lastUpload()["source_sample"], nullptr) << "a null source sample is forwarded";

    Json withRatios = base;
    withRatios["startRatio"] = 0.1;
    // This is the double next above the one written 0.3. A ratio held as a 32-bit float on the way
    // would come back as about 0.3000000119 and fail the comparison.
    withRatios["endRatio"] = 0.30000000000000004;
    // Null counts as no cache id, so the file path stays the source.
    withRatios["sourceCacheId"] = nullptr;
    ASSERT_TRUE(call(quorvane.commands, "apply_quorvane_resampling", withRatios, env)->ok);
    EXPECT_EQ(lastUpload()["end_ratio"].get<double>(), 0.30000000000000004) << "ratios keep 64 bits";

    for (const char* key : {"sourceSample", "inputPath", "remodelAmount"}) {
        Json missing = base;
        missing.erase(key);
        EXPECT_FALSE(call(quorvane.commands, "apply_quorvane_resampling", missing, env)->ok) << key;
    }
    // Setting a reply also starts the count of requests afresh, as uploads went out before this
    // point. The 0 below therefore shows that a fractional duration is refused before anything is
    // sent, and not rounded.
    reply(200, smallWav());
    EXPECT_FALSE(call(envisia.commands, "generate_envisia_sound", {{"prompt", "kick"}, {"duration", 2.5}}, env)->ok);
    EXPECT_EQ(requestCount(), 0u);
    auto made = call(envisia.commands, "generate_envisia_sound", {{"prompt", "kick"}, {"duration", 2}}, env);
    ASSERT_TRUE(made && made->ok) << made->payload;
    EXPECT_EQ(made->json()["name"], "Envisia_Sound.wav");
}
