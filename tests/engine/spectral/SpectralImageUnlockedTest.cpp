// The constant-Q images of a long copy are drawn, a session opens and a knife
// dab rescales without the engine's lock: commands sent meanwhile answer
// while the work is still under way (read from its own count of parts, not
// the clock), a change or a close drops a drawing at its next slice, a close
// ends a dab, and what is made afterwards is what the whole work gives.
#include "SpectralTestSupport.h"
#include "cq/CqTables.h"
#include "support/EngineFixture.h"
#include "support/SanitizedBuild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace spectraltest;

namespace {

// Six slices of the kit's analysis per channel.
constexpr size_t kFrames = (size_t(6) << 21) + 777;

int longSample()
{
    return cacheChannels({plus(sine(kFrames, 440.0, 0.3f), noise(kFrames, 0.05f, 61)),
                          plus(sine(kFrames, 1000.0, 0.2f), noise(kFrames, 0.05f, 62))});
}

std::shared_ptr<SpectralBuildProgress> drawing(int sessionId)
{
    return withSession(sessionId, [](CqtSpectralSession& s) { return s.progress; });
}

// Starts the session's first precision image on a thread of its own and
// returns once its drawing has done some of its parts.
struct Drawn {
    std::vector<float> image = std::vector<float>(960 * 385);
    std::future<int> code;
    std::shared_ptr<SpectralBuildProgress> progress;
};

void startDrawing(int sessionId, Drawn& d)
{
    const auto before = drawing(sessionId);
    d.code = std::async(std::launch::async,
                        [&d, sessionId] { return tessarine_engine_get_cqt_spectral_session_image(sessionId, d.image.data(), 960, 385); });
    while (drawing(sessionId) == before)
        std::this_thread::yield();
    d.progress = drawing(sessionId);
    while (d.progress->done.load() < 1 && !d.progress->ended.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool midway(const Drawn& d) { return !d.progress->ended.load() && d.progress->done.load() < d.progress->planned.load(); }

using SpectralImageUnlocked = tessarine::testing::ReadyEngineWithoutDevice;

} // namespace

using Commands = std::vector<std::pair<const char*, std::function<bool()>>>;

// Commands that need neither the copy being drawn nor the session being opened.
Commands commandsBeside(const Session& other)
{
    return {
        {"stop", [] { return tessarine_engine_stop() == 0; }},
        {"play", [other] { return tessarine_engine_play_cached_with_processing(other.working, "{}", 100.0f, 1) == 0; }},
        {"rack change", [] { return tessarine_engine_update_processing_rack(R"({"heatEnabled": true, "heatDrive": 30})") == 0; }},
        {"another session's stroke", [other] { return strokeOne(other.id, 0.4f, 0.45f, 0.02f, 0.003f, 1.0f, 1) == other.working; }},
    };
}

Session shortSession() { return open(cacheChannels({sine(48000, 700, 0.3f), sine(48000, 900, 0.3f)})); }

TEST_F(SpectralImageUnlocked, CommandsAnswerWhileAPictureIsDrawn)
{
    const int source = longSample();
    const Session s = open(source);
    ASSERT_GE(s.id, 1);
    const Session other = shortSession();
    ASSERT_GE(other.id, 1);
    float share = -1.0f;
    Commands commands = commandsBeside(other);
    commands.emplace_back("the progress",
                          [&] { return tessarine_engine_get_cqt_spectral_session_progress(s.id, &share) == 0 && share < 1.0f; });
    Drawn d;
    testing::internal::CaptureStdout();
    startDrawing(s.id, d);
    for (const auto& [name, command] : commands) {
        EXPECT_TRUE(command()) << name;
        EXPECT_TRUE(midway(d)) << name << " answered once the picture was drawn (" << d.progress->done.load() << " of "
                               << d.progress->planned.load() << " parts)";
    }
    EXPECT_EQ(d.code.get(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tessarine_engine_get_cqt_spectral_session_progress(s.id, &share), 0);
    EXPECT_EQ(share, 1.0f);
    tessarine_engine_stop();
    tessarine_engine_end_cqt_spectral_session(other.id);
    tessarine_engine_end_cqt_spectral_session(s.id);
    tessarine_engine_unload_cached(source);
}

// A stroke while the picture is drawn answers mid-way and drops the picture;
// either stops the drawing within the step (one band of a slice's analysis)
// each running part was in, and a close gives the drawing's memory back.
// The picture drawn after the stroke is the one a whole drawing gives.
TEST_F(SpectralImageUnlocked, AChangeOrACloseDropsThePictureBeingDrawn)
{
    const int source = longSample();
    struct Case {
        const char* what;
        bool close;
    };
    for (const Case& c : {Case{"a stroke", false}, Case{"a close", true}}) {
        const long long residentBefore = residentAnonymousBytes();
        const long long tablesBefore = (long long) cqTableCacheBytes();
        const Session s = open(source);
        ASSERT_GE(s.id, 1);
        Drawn d;
        // The engine's log is kept out of the test's output; the checks come
        // after it, so that a failure is still said.
        testing::internal::CaptureStdout();
        startDrawing(s.id, d);
        const int changed = c.close ? tessarine_engine_end_cqt_spectral_session(s.id)
                                    : strokeOne(s.id, 0.5f, 0.5f, 0.002f, 0.1f, 1.0f, 2);
        // Answered before the drawing got through its parts (a close may
        // already have ended it, at the step it was in).
        const bool wasMidway = d.progress->done.load() < d.progress->planned.load();
        const int64_t doneAtTheChange = d.progress->done.load();
        const int drawn = d.code.get();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(changed, c.close ? 0 : s.working) << c.what;
        EXPECT_TRUE(wasMidway) << c.what;
        EXPECT_EQ(drawn, -6) << c.what;
        // The step each running part was in, no more.
        const int atOnce = tessarine::cqtSessionSlicesAtOnce(tessarine::tessarineMakeCqtAnalyser(kRate, tessarine::kCqtMorphOverlap));
        EXPECT_LE(d.progress->done.load(), doneAtTheChange + atOnce) << c.what;
        EXPECT_LT(d.progress->done.load(), d.progress->planned.load()) << c.what;
        if (c.close) {
            // The window tables the kit keeps for later sessions are not the drawing's.
            const long long tables = (long long) cqTableCacheBytes() - tablesBefore;
            const long long added = residentAnonymousBytes() - residentBefore - tables;
            std::printf("%s: %.1f MB of the session's and its drawing's resident after the drop\n", c.what,
                        (double) added / 1048576.0);
            if (!tessarine::testing::kSanitizedBuild)
                EXPECT_LT(added, 128ll << 20) << c.what;
            continue;
        }
        // What the session keeps after the drop draws the same as a whole
        // drawing (another size draws everything again).
        std::vector<float> kept(960 * 385), other(959 * 385), whole(960 * 385);
        testing::internal::CaptureStdout();
        ASSERT_EQ(tessarine_engine_get_cqt_spectral_session_image(s.id, kept.data(), 960, 385), 0);
        ASSERT_EQ(tessarine_engine_get_cqt_spectral_session_image(s.id, other.data(), 959, 385), 0);
        ASSERT_EQ(tessarine_engine_get_cqt_spectral_session_image(s.id, whole.data(), 960, 385), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::memcmp(kept.data(), whole.data(), kept.size() * sizeof(float)), 0) << c.what;
        tessarine_engine_end_cqt_spectral_session(s.id);
    }
    tessarine_engine_unload_cached(source);
}

// A session opens without the engine's lock: the commands answer while the
// open is still analysing the copy's frames (read from the open's own count
// of parts), and the frames are those of a whole analysis.
TEST_F(SpectralImageUnlocked, CommandsAnswerWhileASessionOpens)
{
    const int source = longSample();
    const Session other = shortSession();
    ASSERT_GE(other.id, 1);
    auto latestOpen = [] {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        return gAudioEngine.spectralSessions.latestOpenLocked();
    };
    const auto before = latestOpen();
    std::future<Session> opened = std::async(std::launch::async, [source] { return open(source); });
    while (latestOpen() == before)
        std::this_thread::yield();
    const auto progress = latestOpen();
    while (progress->done.load() < 1 && !progress->ended.load())
        std::this_thread::yield();
    for (const auto& [name, command] : commandsBeside(other)) {
        EXPECT_TRUE(command()) << name;
        EXPECT_TRUE(!progress->ended.load() && progress->done.load() < progress->planned.load())
            << name << " answered once the session was open (" << progress->done.load() << " of "
            << progress->planned.load() << " parts)";
    }
    const Session s = opened.get();
    ASSERT_GE(s.id, 1);
    EXPECT_TRUE(framesMatchTheAudio(s.id));
    EXPECT_EQ(cachedChannels(s.working), cachedChannels(source));
    tessarine_engine_stop();
    tessarine_engine_end_cqt_spectral_session(other.id);
    tessarine_engine_end_cqt_spectral_session(s.id);
    tessarine_engine_unload_cached(source);
}

namespace {

std::shared_ptr<SpectralBuildProgress> knifeStep(int sessionId)
{
    return withSession(sessionId, [](CqtSpectralSession& s) { return s.stepProgress; });
}

// A knife dab that rescales the whole copy (its peak is not 0.97), sent on
// a thread of its own; returns once the stroke has let the lock go to
// rescale the copy and the frames.
struct Knifed {
    std::future<int> code;
    std::shared_ptr<SpectralBuildProgress> progress;
};

void startKnife(int sessionId, Knifed& k)
{
    const auto before = knifeStep(sessionId);
    k.code = std::async(std::launch::async, [sessionId] { return strokeOne(sessionId, 0.5f, 0.5f, 0.002f, 0.1f, 1.0f, 0); });
    while (knifeStep(sessionId) == before && k.code.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        std::this_thread::yield();
    k.progress = knifeStep(sessionId);
    if (k.progress == before)
        std::fprintf(stderr, "the dab ended (%d) without rescaling\n", k.code.get());
    ASSERT_NE(k.progress, before);
}

bool midway(const Knifed& k) { return !k.progress->ended.load() && k.progress->done.load() < k.progress->planned.load(); }

} // namespace

// A knife dab rescales the copy and its frames without the engine's lock:
// the commands answer while the rescale is under way (its own count of
// parts), an undo of the same session waits for the dab and takes back all
// of it, and the dab's result is the one it gives with nothing beside it.
TEST_F(SpectralImageUnlocked, CommandsAnswerWhileAKnifeDabRescales)
{
    const int source = longSample();
    const Session s = open(source), alone = open(source), other = shortSession();
    ASSERT_GE(s.id, 1);
    ASSERT_GE(alone.id, 1);
    ASSERT_GE(other.id, 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(strokeOne(alone.id, 0.5f, 0.5f, 0.002f, 0.1f, 1.0f, 0), alone.working);
    Knifed k;
    startKnife(s.id, k);
    for (const auto& [name, command] : commandsBeside(other)) {
        EXPECT_TRUE(command()) << name;
        EXPECT_TRUE(midway(k)) << name << " answered once the dab was done (" << k.progress->done.load() << " of "
                               << k.progress->planned.load() << " parts)";
    }
    EXPECT_EQ(k.code.get(), s.working);
    EXPECT_EQ(k.progress->done.load(), k.progress->planned.load());
    EXPECT_EQ(cachedChannels(s.working), cachedChannels(alone.working));
    EXPECT_TRUE([&] {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        return sessionRecordLocked(s.id).stftFrames == sessionRecordLocked(alone.id).stftFrames;
    }());

    // An undo sent while a dab rescales waits for it and takes it back whole
    // (a dab rescales only while the copy's peak is not 0.97: after an undo).
    ASSERT_EQ(tessarine_engine_undo_cqt_spectral_session(alone.id), alone.working);
    const Channels beforeTheDab = cachedChannels(alone.working);
    startKnife(alone.id, k);
    EXPECT_EQ(tessarine_engine_undo_cqt_spectral_session(alone.id), alone.working);
    EXPECT_TRUE(k.progress->ended.load());
    EXPECT_EQ(k.code.get(), alone.working);
    testing::internal::GetCapturedStdout();
    const Channels undone = cachedChannels(alone.working);
    ASSERT_EQ(undone.size(), beforeTheDab.size());
    size_t apart = 0;
    for (size_t c = 0; c < undone.size(); ++c)
        for (size_t i = 0; i < undone[c].size(); ++i)
            apart += std::fabs(undone[c][i] - beforeTheDab[c][i]) > 1e-6f ? 1 : 0;
    EXPECT_EQ(apart, 0u);
    EXPECT_EQ(undoDepth(alone.id), 0u);
    tessarine_engine_stop();
    for (const Session& open : {other, alone, s})
        tessarine_engine_end_cqt_spectral_session(open.id);
    tessarine_engine_unload_cached(source);
}

// A close while a dab rescales ends the session at once: the rescale stops
// at the runs under way, the stroke answers that the session is gone, and
// the session's memory is given back.
TEST_F(SpectralImageUnlocked, ACloseEndsTheKnifeDabBeingRescaled)
{
    const int source = longSample();
    const long long residentBefore = residentAnonymousBytes();
    const Session s = open(source);
    ASSERT_GE(s.id, 1);
    testing::internal::CaptureStdout();
    Knifed k;
    startKnife(s.id, k);
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(s.id), 0);
    EXPECT_TRUE(midway(k));
    const int64_t doneAtTheClose = k.progress->done.load();
    EXPECT_EQ(k.code.get(), -3);
    testing::internal::GetCapturedStdout();
    EXPECT_LE(k.progress->done.load(), doneAtTheClose + (int64_t) std::thread::hardware_concurrency());
    EXPECT_LT(k.progress->done.load(), k.progress->planned.load());
    int undo = -1, redo = -1;
    EXPECT_NE(tessarine_engine_get_cqt_spectral_session_history(s.id, &undo, &redo), 0);
    EXPECT_TRUE(cachedChannels(s.working).empty());
    const long long added = residentAnonymousBytes() - residentBefore;
    std::printf("%.1f MB of the closed session's resident after its dab ended\n", (double) added / 1048576.0);
    if (!tessarine::testing::kSanitizedBuild)
        EXPECT_LT(added, 128ll << 20);
    tessarine_engine_unload_cached(source);
}
