// Space responses picked while a rack preview plays on the JACK dummy device,
// recorded by a second JACK client of this process.
#include "RackDeviceTestSupport.h"
#include "support/SanitizedBuild.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

using namespace racktest;
using tessarine::testing::kSanitizedBuild;

namespace {

constexpr double kRate = kDeviceRate;
constexpr double kTone = 220.0;
constexpr float kLevel = 0.4f;

// Wet 0: the device hears the dry tone whichever response is loaded.
std::string spaceSettings(int index)
{
    return R"({"spaceEnabled": true, "spaceWet": 0, "spaceIrIndex": )" + std::to_string(index) + "}";
}

// A hang guard: a call that does not answer holds the engine's mutex for
// good, so after failing the process ends rather than wait on it at teardown.
int answerWithin(const std::string& what, std::function<int()> call)
{
    auto promise = std::make_shared<std::promise<int>>();
    auto answer = promise->get_future();
    std::thread([promise, call = std::move(call)] { promise->set_value(call()); }).detach();
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not answer within 30 s";
        std::fflush(stdout);
        std::_Exit(1);
    }
    return answer.get();
}

class SpaceAtTheDevice : public RackAtTheDevice {
protected:
    // The tone's amplitude over 200 ms, once 300 ms have sounded from now on
    // (0 when nothing sounds within the hang guard).
    double heardLevel()
    {
        const jack_nframes_t from = capture.now();
        const size_t settle = (size_t) (0.3 * kRate);
        const size_t window = (size_t) (0.2 * kRate);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto take = capture.since(from);
            const auto sounding = std::find_if(take.left.begin(), take.left.end(), [](float x) { return x != 0.0f; });
            const auto start = (size_t) (sounding - take.left.begin()) + settle;
            if (sounding != take.left.end() && take.left.size() >= start + window)
                return toneAmplitude(take.left, start, window, kTone, kRate);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0.0;
    }

    ImpulseResponseFolder irs;
};

} // namespace

// JUCE's own AIFF reader never gets past the first frame of the corpus's
// 203-byte AIFF of 64527-bit samples.
TEST_F(SpaceAtTheDevice, UnreadableResponsePickedWhilePlayingHoldsNothingAndTheEngineStillPlays)
{
    irs.addEcho("a-room.wav", 2400);
    irs.addCopy("b-crafted.aiff", juce::File(TESSARINE_DECODING_CORPUS).getChildFile("aiff-64527-bit-samples"));
    const int id = cacheStereoTone((int) kRate * 4, kTone, kLevel);
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, spaceSettings(0).c_str(), 100.0f, 1), 0);
    const double playing = heardLevel(); // what the device hears with the room loaded
    ASSERT_GT(playing, kLevel / 2);

    EXPECT_EQ(answerWithin("switching to the crafted response while playing",
                           [] { return tessarine_engine_update_processing_rack(spaceSettings(1).c_str()); }),
              0);
    // Sanitized DSP brings the room in later than the release build: there the
    // levels are compared, here only that every answer comes and sound goes on.
    const double switched = heardLevel();
    if (kSanitizedBuild)
        EXPECT_GT(switched, kLevel / 2) << "the tone plays on";
    else
        EXPECT_NEAR(switched, playing, 0.15 * playing) << "the room stays loaded and the tone plays on";

    // New previews: the room needs no new convolution, the crafted file is
    // refused by the configuration's own read; both play.
    for (const int index : {0, 1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(answerWithin("a new preview", [&] {
                      return tessarine_engine_play_cached_with_processing(id, spaceSettings(index).c_str(), 100.0f, 1);
                  }),
                  0);
        const double heard = heardLevel();
        if (kSanitizedBuild)
            EXPECT_GT(heard, kLevel / 2);
        else
            EXPECT_NEAR(heard, playing, 0.15 * playing);
    }
}

namespace {

// Wet 100: the device hears the room, or the dry tone untouched while no response is loaded.
std::string wetSpaceSettings(int index)
{
    return R"({"spaceEnabled": true, "spaceWet": 100, "spaceIrIndex": )" + std::to_string(index) + "}";
}

} // namespace

// A timeline start on a response that cannot be read keeps an empty
// convolution, which the response picked next while playing fills.
TEST_F(SpaceAtTheDevice, AResponsePickedWhilePlayingAfterAnUnreadableStartIsHeard)
{
    irs.addCopy("a-crafted.aiff", juce::File(TESSARINE_DECODING_CORPUS).getChildFile("aiff-64527-bit-samples"));
    irs.addEcho("b-room.wav", 2400);
    const int id = cacheStereoTone((int) kRate * 4, kTone, kLevel);
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, wetSpaceSettings(1).c_str(), 100.0f, 1), 0);
    const double room = heardLevel();
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, wetSpaceSettings(0).c_str(), 100.0f, 1), 0);
    const double untouched = heardLevel();
    ASSERT_GT(std::abs(room - untouched), 0.2 * untouched) << "the room must sound unlike the dry tone";

    EXPECT_EQ(tessarine_engine_update_processing_rack(wetSpaceSettings(1).c_str()), 0);
    const double switched = heardLevel();
    std::printf("tone level: room %.4f, no response %.4f, room picked while playing %.4f\n", room, untouched, switched);
    if (kSanitizedBuild)
        EXPECT_GT(std::abs(switched - untouched), 0.1 * untouched) << "the room is heard";
    else
        EXPECT_NEAR(switched, room, 0.15 * room) << "the room is heard";
}
