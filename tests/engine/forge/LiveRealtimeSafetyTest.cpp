// The forge's live sources allocate, free and lock nothing on the audio
// thread, whatever the settings do between blocks.
#include "ForgeTestSupport.h"
#include "support/RealtimeHooks.h"

#include <cmath>
#include <vector>

using namespace forgetest;
using namespace realtime_hooks;

namespace {

// Runs block(b) for b = 0 .. blocks - 1, each armed, and sums what the hooks saw.
std::pair<int, int> heapAndLockCalls(int blocks, const std::function<void(int)>& block)
{
    int heap = 0, locks = 0;
    for (int b = 0; b < blocks; ++b) {
        Armed scope;
        block(b);
        heap += heapCalls.load();
        locks += lockCalls.load();
    }
    return {heap, locks};
}

TEST(ForgeRealtimeSafety, TheHooksCountInThisBinary)
{
    const auto [heap, locks] = heapAndLockCalls(1, [](int) { delete new std::vector<int>(10); });
    EXPECT_GE(heap, 2);
    EXPECT_EQ(locks, 0);
}

TEST(ForgeRealtimeSafety, CharacterSourceBlocksNeitherAllocateNorLock)
{
    SignalSource input([](int ch, int64_t i) { return 0.7f * (float) std::sin(0.013 * (double) i + ch); });
    KilnworthAuditionCharacterSource source(&input);
    source.prepareToPlay(256, 48000.0);
    source.drive = 70.0f;
    source.tailDistortion = 90.0f;
    source.overtoneDistortion = 50.0f;
    source.width = 100.0f;
    juce::AudioBuffer<float> stereo(2, 1000), mono(1, 1000);
    const auto [heap, locks] = heapAndLockCalls(120, [&](int block) {
        source.part = block % 5 - 1; // main preview, transient, body, tail, overtone
        source.attack = (float) (block % 3) * 80.0f - 80.0f;
        source.tailMode = block % 4;
        auto& buffer = block % 2 == 0 ? stereo : mono;
        source.getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, 0, 1000)); // larger than prepared: chunked
    });
    EXPECT_EQ(heap, 0);
    EXPECT_EQ(locks, 0);
}

TEST(ForgeRealtimeSafety, RegionFilterSourceBlocksNeitherAllocateNorLock)
{
    SignalSource input([](int, int64_t) { return 0.25f; });
    KilnworthRegionFilterSource source(&input, nullptr);
    source.prepareToPlay(256, 48000.0);
    source.previewDuration = 0.5;
    juce::AudioBuffer<float> buffer(2, 256);
    const auto [heap, locks] = heapAndLockCalls(100, [&](int block) {
        source.loop = block % 2 == 0;
        source.getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, 0, 256));
    });
    EXPECT_EQ(heap, 0);
    EXPECT_EQ(locks, 0);
}

} // namespace
