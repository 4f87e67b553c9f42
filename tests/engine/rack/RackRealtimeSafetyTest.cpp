// The audio thread's part of the rack allocates, frees and locks nothing.
// This binary replaces malloc and pthread_mutex_lock with counting versions
// that count only while armed on the calling thread.
#include "RackTestSupport.h"
#include "support/RealtimeHooks.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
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

// A response picked while playing is read on a control thread and its
// transforms planned on the convolution's loader thread; the blocks that take
// it in and cross-fade to it allocate and lock nothing.
TEST(RackRealtimeSafety, SpaceResponseChangeWhilePlayingNeitherAllocatesNorLocks)
{
    ImpulseResponseFolder irs;
    irs.addEcho("a.wav", 1000);
    irs.addEcho("b.wav", 5000);
    const auto first = parse(R"({"spaceEnabled": true, "spaceWet": 100, "spaceIrIndex": 0})");
    const auto second = parse(R"({"spaceEnabled": true, "spaceWet": 100, "spaceIrIndex": 1})");
    Processor processor(false);
    processor.prepare(48000.0, 256);
    processor.startTimeline(1 << 30, false, first, 0, -1, false);
    ASSERT_TRUE(processor.loadSpaceResponses(*second));
    juce::AudioBuffer<float> output(1, 40 * 256);
    juce::AudioBuffer<float> block(2, 256);

    int totalHeap = 0;
    int totalLocks = 0;
    bool switched = false;
    for (int attempt = 0; attempt < 100 && !switched; ++attempt) {
        for (int b = 0; b < 40; ++b) {
            block.clear();
            if (b == 0) {
                block.setSample(0, 0, 0.5f);
                block.setSample(1, 0, 0.5f);
            }
            {
                Armed scope;
                processor.process(block, 0, 256, *second);
                totalHeap += heapCalls.load();
                totalLocks += lockCalls.load();
            }
            output.copyFrom(0, b * 256, block, 0, 0, 256);
        }
        int echo = 100;
        for (int i = 100; i < output.getNumSamples(); ++i)
            if (std::abs(output.getSample(0, i)) > std::abs(output.getSample(0, echo)))
                echo = i;
        switched = std::abs(echo - 5000) < 4;
        if (!switched)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(switched);
    EXPECT_EQ(totalHeap, 0);
    EXPECT_EQ(totalLocks, 0);
}

// A control thread switches between two responses as fast as it can while
// the audio thread plays: the audio thread loads each response handed over
// itself and meets nothing the control thread may hold (no lock, no guard
// on a queue it shares, no heap), so a control thread descheduled anywhere
// never holds it up.
TEST(RackRealtimeSafety, ResponsesSwitchedOverAndOverNeverHoldUpTheAudioThread)
{
    ImpulseResponseFolder irs;
    irs.addEcho("a.wav", 1000, 4000);
    irs.addEcho("b.wav", 3000, 4000);
    const auto first = parse(R"({"spaceEnabled": true, "spaceWet": 100, "spaceIrIndex": 0})");
    const auto second = parse(R"({"spaceEnabled": true, "spaceWet": 100, "spaceIrIndex": 1})");
    Processor processor(false);
    processor.prepare(48000.0, 256);
    processor.startTimeline(1 << 30, false, first, 0, -1, false);

    std::atomic<bool> stop{false};
    std::atomic<int> switches{0};
    std::thread control([&] {
        for (int i = 0; !stop.load(); ++i)
            if (processor.loadSpaceResponses(i % 2 == 0 ? *second : *first))
                switches.fetch_add(1);
    });
    juce::AudioBuffer<float> block(2, 256);
    fillNoise(block, 0.5f);
    int totalHeap = 0;
    int totalLocks = 0;
    uint64_t guards = 0;
    int loads = 0; // changes of the loaded response the blocks saw
    int last = processor.getLoadedSpaceIndex();
    // Until the responses were swapped several times over, or a generous count.
    for (int b = 0; b < 20000 && loads < 6; ++b) {
        const uint64_t guardsBefore = SharedConvolutionQueue::PushGuard::takenOnThisThread();
        {
            Armed scope;
            processor.process(block, 0, 256, *first);
            totalHeap += heapCalls.load();
            totalLocks += lockCalls.load();
        }
        guards += SharedConvolutionQueue::PushGuard::takenOnThisThread() - guardsBefore;
        if (const int index = processor.getLoadedSpaceIndex(); index != last) {
            last = index;
            ++loads;
        }
        if (b % 8 == 0)
            std::this_thread::yield();
    }
    stop.store(true);
    control.join();
    EXPECT_GE(loads, 6) << "the switches reach the audio thread; " << switches.load() << " handed over";
    EXPECT_EQ(totalHeap, 0);
    EXPECT_EQ(totalLocks, 0);
    EXPECT_EQ(guards, 0u) << "guards the audio thread took on a queue control threads push into";
}
