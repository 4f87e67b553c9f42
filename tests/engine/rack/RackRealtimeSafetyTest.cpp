// The audio thread's part of the rack allocates, frees and locks nothing.
// This binary replaces malloc and pthread_mutex_lock with counting versions
// that count only while armed on the calling thread.
#include "RackTestSupport.h"
#include "support/RealtimeHooks.h"

#include <mutex>
#include <vector>

using namespace realtime_hooks;

using namespace racktest;

namespace {

// Everything of the chain switched on, with automation, in both chain forms
// (the filter module in the cepstral mode; see withModules).
const char* kEverything = R"({"heatEnabled": true, "heatMode": "bleed", "heatDrive": 60,
    "deEssEnabled": true, "filterMode": "BP", "filterSootpanEnabled": true, "filterLfo": 50, "filterLfoShape": "RND",
    "filterEnvEnabled": true, "filterEnvTargetLfo": true, "filterEnvTargetDrive": true,
    "transientEnabled": true, "transientAttack": 5, "freqShiftEnabled": true, "freqShift": 5,
    "spectralDelayEnabled": true, "spaceEnabled": true, "stereoEnabled": true, "stereoWidth": 4, "stereoMono": true,
    "automation": {"heatDrive": [{"x": 0, "y": 0}, {"x": 1, "y": 1}],
        "freqShift": [{"x": 0, "y": 0}, {"x": 0.3, "y": 1}, {"x": 0.6, "y": 0.2}, {"x": 1, "y": 0.9}], "stereoCrossover": [{"x": 0.5, "y": 0.3}]}})";

std::string withModules()
{
    std::string json = R"({"rackModules": [)";
    const char* kinds[] = {"stereo", "heat", "deess", "transient", "spectraldelay", "freqshift", "space"};
    std::string cepstral = kEverything;
    cepstral.replace(cepstral.find(R"("BP")"), 4, R"("CEPS", "filterCepsShift": 7, "filterCepsWarp": 30, "filterCepsAmount": 80)");
    for (int i = 0; i < 24; ++i)
        json += std::string(i ? "," : "") + R"({"effect": ")" + kinds[i % 7] + R"(", "settings": )"
                + (i % 14 == 2 ? cepstral : std::string(kEverything)) + "}";
    return json + "]}";
}

} // namespace

TEST(RackRealtimeSafety, TheHooksSeeAllocationsAndLocks)
{
    std::mutex mutex;
    {
        Armed scope;
        auto* numbers = new std::vector<int>(100);
        delete numbers;
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_GE(heapCalls.load(), 2);
        EXPECT_EQ(lockCalls.load(), 1);
    }
}

TEST(RackRealtimeSafety, ProcessNeitherAllocatesNorLocks)
{
    ImpulseResponseFolder irs; // Space convolves for real
    irs.addEcho("room.wav", 3000, 48000);
    for (const std::string& json : {std::string(kEverything), withModules()}) {
        const auto settings = parse(json);
        Processor processor(true);
        processor.prepare(48000.0, 256);
        processor.startTimeline(20000, true, settings, 30000, -1, false);
        juce::AudioBuffer<float> buffer(2, 1024);
        fillNoise(buffer, 0.5f);
        {
            Armed scope;
            for (int block = 0; block < 40; ++block)
                processor.process(buffer, 0, 1024, *settings); // also splits into prepared-size pieces
        }
        EXPECT_EQ(heapCalls.load(), 0) << json.substr(0, 40);
        EXPECT_EQ(lockCalls.load(), 0) << json.substr(0, 40);
    }
}

TEST(RackRealtimeSafety, LiveSourceBlockNeitherAllocatesNorLocksWhileSettingsChange)
{
    ImpulseResponseFolder irs;
    irs.addEcho("room.wav", 3000, 48000);
    ToneSource tone;
    TessarineProcessingRackSource rack(&tone);
    rack.prepareToPlay(256, 48000.0);
    ASSERT_TRUE(rack.updateSettings(kEverything));
    rack.startTimeline(48000, false, 0, false, nullptr);
    rack.setEnabled(true);
    juce::AudioBuffer<float> buffer(2, 256);

    int totalHeap = 0;
    int totalLocks = 0;
    for (int block = 0; block < 200; ++block) {
        if (block % 10 == 0)
            ASSERT_TRUE(rack.updateSettings(block % 20 == 0 ? kEverything : R"({"heatEnabled": true})"));
        const juce::AudioSourceChannelInfo info(&buffer, 0, 256);
        {
            Armed scope;
            rack.getNextAudioBlock(info);
            totalHeap += heapCalls.load();
            totalLocks += lockCalls.load();
        }
    }
    EXPECT_EQ(totalHeap, 0);
    EXPECT_EQ(totalLocks, 0);
}
