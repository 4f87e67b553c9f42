// The constant-Q images of a long copy are drawn without the engine's lock:
// commands sent while a picture is drawn answer while the drawing is still
// under way (read from the drawing's own count of parts, not the clock), a
// change or a close drops the drawing at its next slice, and what is drawn
// afterwards is what a whole drawing gives.
#include "SpectralTestSupport.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>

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

TEST_F(SpectralImageUnlocked, CommandsAnswerWhileAPictureIsDrawn)
{
    const int source = longSample();
    const Session s = open(source);
    ASSERT_GE(s.id, 1);
    const Session other = open(cacheChannels({sine(48000, 700, 0.3f), sine(48000, 900, 0.3f)}));
    ASSERT_GE(other.id, 1);
    float share = -1.0f;
    const std::pair<const char*, std::function<bool()>> commands[] = {
        {"stop", [] { return tessarine_engine_stop() == 0; }},
        {"play", [&] { return tessarine_engine_play_cached_with_processing(other.working, "{}", 100.0f, 1) == 0; }},
        {"rack change", [] { return tessarine_engine_update_processing_rack(R"({"heatEnabled": true, "heatDrive": 30})") == 0; }},
        {"another session's stroke", [&] { return strokeOne(other.id, 0.4f, 0.45f, 0.02f, 0.003f, 1.0f, 1) == other.working; }},
        {"the progress", [&] { return tessarine_engine_get_cqt_spectral_session_progress(s.id, &share) == 0 && share < 1.0f; }},
    };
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
// a close stops the drawing at its next slice. The picture drawn after the
// stroke is the one a whole drawing gives.
TEST_F(SpectralImageUnlocked, AChangeOrACloseDropsThePictureBeingDrawn)
{
    const int source = longSample();
    struct Case {
        const char* what;
        bool close;
    };
    for (const Case& c : {Case{"a stroke", false}, Case{"a close", true}}) {
        const Session s = open(source);
        ASSERT_GE(s.id, 1);
        Drawn d;
        testing::internal::CaptureStdout();
        startDrawing(s.id, d);
        if (c.close)
            EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(s.id), 0) << c.what;
        else
            EXPECT_EQ(strokeOne(s.id, 0.5f, 0.5f, 0.002f, 0.1f, 1.0f, 2), s.working) << c.what;
        EXPECT_TRUE(midway(d)) << c.what;
        const int64_t doneAtTheChange = d.progress->done.load();
        EXPECT_EQ(d.code.get(), -6) << c.what;
        testing::internal::GetCapturedStdout();
        // The parts of the batch of slices already read (two channels each), no more.
        EXPECT_LE(d.progress->done.load(), doneAtTheChange + 2 * tessarine::kCqtSessionSlicesAtOnce) << c.what;
        EXPECT_LT(d.progress->done.load(), d.progress->planned.load()) << c.what;
        if (c.close)
            continue;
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
