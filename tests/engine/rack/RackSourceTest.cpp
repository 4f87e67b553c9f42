// The live rack source off the device: pass-through, publication and tail.
#include "RackTestSupport.h"

#include "rack/RackSettingsSlot.h"

using namespace racktest;

namespace {

// Pulls consecutive blocks of 256 frames, the size the tests prepare their sources with, into one
// stereo buffer. Each call continues from where the source stands.
juce::AudioBuffer<float> pull(juce::AudioSource& source, int blocks)
{
    juce::AudioBuffer<float> out(2, 256 * blocks);
    for (int b = 0; b < blocks; ++b)
        source.getNextAudioBlock(juce::AudioSourceChannelInfo(&out, b * 256, 256));
    return out;
}

} // namespace

TEST(RackSource, DisabledOrDefaultRackPassesInputBitIdentical)
{
    // A second tone source, prepared alike but not wrapped by a rack, supplies the expected
    // samples.
    ToneSource reference;
    reference.prepareToPlay(256, 48000.0);
    const auto expected = pull(reference, 16);

    // Two separate reasons to pass the input through: a disabled rack ignores settings that would
    // alter the sound, and an enabled one with default settings has no effect switched on.
    for (const bool enabled : {false, true}) {
        ToneSource tone;
        TessarineProcessingRackSource rack(&tone);
        rack.prepareToPlay(256, 48000.0);
        rack.startTimeline(1 << 20, false, 0, false, nullptr);
        if (!enabled)
            ASSERT_TRUE(rack.updateSettings(R"({"heatEnabled": true, "stereoMono": true})")); // would change everything
        rack.setEnabled(enabled);
        const auto out = pull(rack, 16);
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE(sameSamples(expected, out, c, 0, out.getNumSamples())) << enabled;
    }

    // Without an input the block is cleared.
    TessarineProcessingRackSource empty(nullptr);
    juce::AudioBuffer<float> block(2, 64);
    // The block is filled with noise first, so silence afterwards can only come from the rack
    // clearing it.
    fillNoise(block, 0.5f);
    empty.getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 0, 64));
    EXPECT_EQ(block.getMagnitude(0, 64), 0.0f);
}

TEST(RackSource, EnabledRackAppliesTheNewestSettings)
{
    ToneSource tone;
    TessarineProcessingRackSource rack(&tone);
    rack.prepareToPlay(256, 48000.0);
    ASSERT_TRUE(rack.updateSettings(R"({"stereoMono": true})"));
    rack.startTimeline(1 << 20, false, 0, false, nullptr);
    rack.setEnabled(true);
    const auto folded = pull(rack, 4);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(folded.getSample(0, i), folded.getSample(1, i));
    // A refused update returns false and leaves the earlier record current, so stereoMono is still
    // set below.
    EXPECT_FALSE(rack.updateSettings("[1, 2]"));
    EXPECT_FALSE(rack.updateSettings(nullptr));
    EXPECT_TRUE(rack.currentSettings()->stereoMono);
    // Four blocks of 256 frames move the position to 1024.
    EXPECT_EQ(rack.getProcessor().getPosition(), 1024);
}

TEST(RackSource, MaximumTailFollowsSpaceInTheActiveChainForm)
{
    TessarineProcessingRackSource rack(nullptr);
    // As soon as modules are present, they alone decide: a top-level spaceEnabled no longer
    // counts, and inside a module the flag counts only if the effect is space.
    const std::pair<const char*, double> cases[] = {
        {"{}", 0.0},
        {R"({"spaceEnabled": true})", 10.0},
        {R"({"spaceEnabled": true, "rackModules": [{"effect": "space", "settings": {"spaceEnabled": false}}]})", 0.0},
        {R"({"rackModules": [{"effect": "heat", "settings": {}}, {"effect": "space", "settings": {"spaceEnabled": true}}]})", 10.0},
        {R"({"rackModules": [{"effect": "heat", "settings": {"spaceEnabled": true}}]})", 0.0},
    };
    for (const auto& [json, seconds] : cases) {
        ASSERT_TRUE(rack.updateSettings(json));
        EXPECT_EQ(rack.getMaximumTailSeconds(), seconds) << json;
    }
}

TEST(RackSettingsSlot, ReplacedRecordLivesUntilTheReadingBlockEnds)
{
    // The pointer is moved into the slot, so the weak pointer can show when the slot lets the
    // record go.
    auto first = std::make_shared<const Settings>();
    std::weak_ptr<const Settings> firstWatch = first;
    RackSettingsSlot slot(std::move(first));

    const Settings* reading = slot.beginRead();
    ASSERT_EQ(reading, firstWatch.lock().get());
    slot.publish(parse(R"({"heatDrive": 1})"));
    EXPECT_FALSE(firstWatch.expired()); // the audio block still reads it
    EXPECT_EQ(reading->heatDrive, 25.0f);
    slot.endRead();

    const Settings* next = slot.beginRead();
    EXPECT_EQ(next->heatDrive, 1.0f);
    slot.endRead();
    // The first record was replaced during a read, so it had to be kept. This publish comes after
    // endRead and can release it, along with the record holding 1, leaving nothing retained.
    slot.publish(parse(R"({"heatDrive": 2})"));
    EXPECT_TRUE(firstWatch.expired()); // released on the publishing thread
    EXPECT_EQ(slot.retainedForTesting(), 0u);
    EXPECT_EQ(slot.current()->heatDrive, 2.0f);
}
