// The sample store's own rules, without an engine or a device: ids are never
// reused, a path entry never outlives the sample it names, and every
// emptying is counted.
#include "store/SampleStore.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<juce::AudioBuffer<float>> frames(int count)
{
    return std::make_unique<juce::AudioBuffer<float>>(1, count);
}

} // namespace

TEST(SampleStoreOwner, IdsRunOnAcrossErasesAndClears)
{
    tessarine::SampleStore store;
    const int first = store.insertLocked(frames(4), 48000.0, "a");
    const int second = store.insertLocked(frames(4), 48000.0, "b");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_TRUE(store.eraseLocked(second));
    EXPECT_FALSE(store.eraseLocked(second));
    EXPECT_EQ(store.insertLocked(frames(4), 48000.0, "c"), 3);

    const uint64_t before = store.generationLocked();
    store.clearLocked();
    EXPECT_EQ(store.generationLocked(), before + 1);
    EXPECT_EQ(store.sizeLocked(), 0u);
    EXPECT_EQ(store.findLocked(first), nullptr);
    EXPECT_EQ(store.insertLocked(frames(4), 48000.0, "d"), 4);
}

TEST(SampleStoreOwner, ErasingASampleDropsOnlyThePathEntryThatNamesIt)
{
    tessarine::SampleStore store;
    const int cached = store.insertLocked(frames(4), 44100.0, "/tmp/kick.wav");
    store.rememberPathLocked("/tmp/kick.wav", cached);
    // A fixed-id sample under the same label does not own the entry.
    store.insertAtLocked(-7, {frames(2), 44100.0, "/tmp/kick.wav"});
    EXPECT_TRUE(store.eraseLocked(-7));
    EXPECT_EQ(store.findPathLocked("/tmp/kick.wav"), cached);

    EXPECT_TRUE(store.eraseLocked(cached));
    EXPECT_EQ(store.findPathLocked("/tmp/kick.wav"), std::nullopt);

    const int again = store.insertLocked(frames(4), 44100.0, "/tmp/kick.wav");
    store.rememberPathLocked("/tmp/kick.wav", again);
    store.clearLocked();
    EXPECT_EQ(store.findPathLocked("/tmp/kick.wav"), std::nullopt);
}

TEST(SampleStoreOwner, UsableLookUpCodes)
{
    tessarine::SampleStore store;
    store.insertAtLocked(1, {nullptr, 44100.0, "no buffer"});
    store.insertAtLocked(2, {frames(4), 0.0, "no rate"});
    store.insertAtLocked(3, {frames(4), 44100.0, "usable"});
    struct Case {
        int id, code;
    };
    for (const Case c : {Case{99, 1}, Case{1, 2}, Case{2, 3}, Case{3, 0}}) {
        tessarine::CachedSample* sample = nullptr;
        EXPECT_EQ(store.findUsableLocked(c.id, sample), c.code) << c.id;
        EXPECT_EQ(sample != nullptr, c.id != 99) << c.id;
    }
    // A fixed id replaces what it held.
    store.insertAtLocked(3, {frames(9), 22050.0, "replaced"});
    ASSERT_NE(store.findLocked(3), nullptr);
    EXPECT_EQ(store.findLocked(3)->label, "replaced");
    EXPECT_EQ(store.sizeLocked(), 3u);
}
