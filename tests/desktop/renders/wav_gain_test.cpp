// Offline WAV gain on real files: refusals, the gain law, the header forms.
#include "RenderTestSupport.h"
#include "renders/RenderFiles.h"
#include "renders/WavFiles.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tessarine;
using namespace tessarine::testing_support;
namespace fs = std::filesystem;

namespace {

// Applies gain to small WAV files in a scratch folder and checks the written bytes, the messages
// for refused input and the state of the target after a failed write. input builds the source, a
// call under test writes the target, and outputSamples parses that target and returns its samples.
// The helpers share two fixed names, in.wav and out.wav, so a successful run has to come before
// outputSamples, and a new input replaces the previous one.
class WavGainTest : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / "wav-gain";
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    std::string input(const WavSpec& spec, const std::string& data) {
        const fs::path path = dir / "in.wav";
        writeFile(path, wavBytes(spec, data));
        return path.string();
    }
    std::string gainError(const std::string& in, float gain = 1.0f) {
        // Gain 1 is the default because the refusals tested with it do not depend on the factor.
        auto result = renders::process_wav_gain(in, (dir / "out.wav").string(), gain);
        return result ? "(accepted)" : result.error();
    }
    // Samples of the written file, checked to have the input's layout.
    std::vector<std::int32_t> outputSamples(const WavSpec& spec) {
        const std::string bytes = readFile(dir / "out.wav");
        renders::WavView view;
        auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        // parseWav answers with an error or nothing, so nullopt means the file was accepted.
        EXPECT_EQ(renders::parseWav(span, view), std::nullopt);
        EXPECT_EQ(view.layout.channels, spec.channels);
        EXPECT_EQ(view.layout.sampleRate, spec.rate);
        EXPECT_EQ(view.layout.bitsPerSample, spec.bits);
        // The size the header states must match the bytes present. A pad byte after odd data
        // belongs to neither number.
        EXPECT_EQ(view.declaredDataBytes, view.data.size());
        std::vector<std::int32_t> out;
        const unsigned width = spec.bits / 8;
        // Samples come back in file order, with channels interleaved. The bound stops before an
        // incomplete sample at the end.
        for (std::size_t at = 0; at + width <= view.data.size(); at += width)
            out.push_back(intAt(std::string(reinterpret_cast<const char*>(view.data.data()), view.data.size()), at, width));
        return out;
    }
};

}  // namespace

TEST_F(WavGainTest, RefusesWhatItCannotProcessWithTheReason) {
    WavSpec f32{.format = 3, .bits = 32};
    WavSpec i8{.bits = 8};
    WavSpec i32{.bits = 32};
    EXPECT_EQ(gainError(input(f32, floatSamples({0.5f}))), "Expected PCM integer WAV, got Float");
    EXPECT_EQ(gainError(input(i8, intSamples({128}, 1))), "Expected 16-bit or 24-bit PCM WAV, got 8-bit");
    EXPECT_EQ(gainError(input(i32, intSamples({1}, 4))), "Expected 16-bit or 24-bit PCM WAV, got 32-bit");
    EXPECT_EQ(gainError((dir / "missing.wav").string()), "Failed to open WAV: No such file or directory (os error 2)");
    writeFile(dir / "text.wav", "hello, not audio");
    EXPECT_EQ(gainError((dir / "text.wav").string()), "Failed to open WAV: not a RIFF WAVE file");
    std::string cut = wavBytes({}, intSamples({1, 2, 3, 4}, 2));
    // Eight data bytes shrink to five, two whole samples and half of a third, while the header
    // still promises four samples.
    cut.resize(cut.size() - 3);
    writeFile(dir / "cut.wav", cut);
    EXPECT_EQ(gainError((dir / "cut.wav").string()), "Failed reading 16-bit WAV sample: the sample data is truncated");

    // The input is valid, so the missing folder is the one reason left to fail. Unlike the save
    // command, this function does not create parent folders.
    const std::string good = input({}, intSamples({1}, 2));
    auto noFolder = renders::process_wav_gain(good, (dir / "no" / "such" / "out.wav").string(), 1.0f);
    EXPECT_EQ(noFolder ? "" : noFolder.error(), "Failed to create output WAV: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "out.wav")) << "a refusal writes nothing";
}

TEST_F(WavGainTest, ADiskFullPartWayLeavesTheTargetWhole) {
    // A separate target, and the input itself as the target.
    const std::string in = input({}, intSamples(std::vector<std::int32_t>(10000, 1000), 2));
    const std::string original = readFile(in);
    writeFile(dir / "out.wav", "an earlier render");
    {
        tessarine::testing::FileSizeLimit limit(4096);
        EXPECT_EQ(gainError(in, 0.5f).rfind("Failed writing 16-bit WAV sample: ", 0), 0u);
        // With source and target the same, writing straight into the target would destroy the
        // samples still to be read and leave nothing to fall back on.
        auto inPlace = renders::process_wav_gain(in, in, 0.5f);
        EXPECT_FALSE(inPlace.ok());
    }
    EXPECT_EQ(readFile(dir / "out.wav"), "an earlier render");
    EXPECT_EQ(readFile(in), original);
    // The extra parentheses keep the comma between the two names from splitting the macro's
    // arguments.
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"in.wav", "out.wav"})) << "no temporary file is left";
    // Without the limit the same call replaces the target.
    EXPECT_EQ(gainError(in, 0.5f), "(accepted)");
    EXPECT_EQ(outputSamples({}), std::vector<std::int32_t>(10000, 500));
}

TEST_F(WavGainTest, GainIsAPlainFactorWrittenOnTheSymmetricScale) {
    struct Case {
        unsigned bits;
        float gain;
        std::vector<std::int32_t> in, out;
    };
    // Samples are read by dividing by 2^(b-1) but written with one less. At 16 bits and gain 1,
    // 16384 becomes 0.5 x 32767 = 16383.5 and rounds away from zero to 16384, while 16385 gives
    // 16384.49997 and drops to 16384 as well. At gain 0.5, 3 gives 1.49995 and becomes 1, not 2.
    const std::vector<Case> cases = {
        // Written as round(clamp(x, -1, 1) x (2^(b-1) - 1)): even gain 1 takes full-scale
        // negative one step in, and above half scale the step shows; halves round away.
        {16, 1.0f, {-32768, -32767, -16385, -16384, -1, 0, 1, 16383, 16384, 16385, 32766, 32767},
         {-32767, -32766, -16384, -16384, -1, 0, 1, 16383, 16384, 16384, 32765, 32766}},
        {16, 2.0f, {20000, -20000, 100, -32768}, {32767, -32767, 200, -32767}},
        {16, 0.5f, {3, -3, 1000}, {1, -1, 500}},
        {16, 0.0f, {12345, -32768}, {0, 0}},
        {24, 1.0f, {-8388608, 4194304, 8388607}, {-8388607, 4194304, 8388606}},
        {24, 2.0f, {4194304, -4194305}, {8388607, -8388607}},
        {24, 0.25f, {4194304, 6}, {1048576, 1}},
        // NaN is written as silence; infinities clip (0 x inf is NaN).
        {16, std::nanf(""), {100, -100}, {0, 0}},
        {16, INFINITY, {100, -100, 0}, {32767, -32767, 0}},
    };
    for (const Case& c : cases) {
        // The cast is needed because braces do not allow narrowing from unsigned to a 16-bit
        // field.
        const WavSpec spec{.bits = std::uint16_t(c.bits)};
        const std::string in = input(spec, intSamples(c.in, c.bits / 8));
        const std::string before = readFile(in);
        auto written = renders::process_wav_gain(in, (dir / "out.wav").string(), c.gain);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(*written, (dir / "out.wav").string());
        EXPECT_EQ(outputSamples(spec), c.out) << c.bits << "-bit at gain " << c.gain;
        EXPECT_EQ(readFile(in), before) << "the input is never changed";
    }
}

TEST_F(WavGainTest, HeaderFormFollowsChannelsAndBitsAndOddDataIsPadded) {
    struct Case {
        std::uint16_t channels, bits;
        std::uint32_t fmtSize;
        std::uint16_t tag;
    };
    // One or two channels at 16 bits get the plain 16-byte fmt chunk with tag 1. A third channel
    // or 24-bit samples bring the 40-byte extensible form.
    for (const Case c : {Case{1, 16, 16, 1}, Case{2, 16, 16, 1}, Case{3, 16, 40, 0xFFFE}, Case{1, 24, 40, 0xFFFE},
                         Case{3, 24, 40, 0xFFFE}}) {
        const WavSpec spec{.channels = c.channels, .rate = 48000, .bits = c.bits, .junkFirst = true};
        // One frame, with one value per channel. At 24 bits this makes 3 or 9 data bytes, both
        // odd, so those cases need the pad byte.
        std::vector<std::int32_t> values(c.channels, 1000);
        ASSERT_TRUE(renders::process_wav_gain(input(spec, intSamples(values, c.bits / 8)), (dir / "out.wav").string(), 1.0f).ok());
        const std::string out = readFile(dir / "out.wav");
        // Byte 12 follows "RIFF", the size and "WAVE". The input had a JUNK chunk there, so
        // finding fmt shows it was not copied.
        EXPECT_EQ(out.substr(12, 4), "fmt ");
        EXPECT_EQ(std::uint32_t(intAt(out, 16, 4)), c.fmtSize);
        // intAt extends the sign, so 0xFFFE comes back as -2; the cast restores the unsigned tag.
        EXPECT_EQ(std::uint16_t(intAt(out, 20, 2)), c.tag) << c.channels << " channels, " << c.bits << " bits";
        // The RIFF size leaves out its own eight bytes, the identifier and the size field.
        EXPECT_EQ(std::uint32_t(intAt(out, 4, 4)), out.size() - 8) << "RIFF size counts the pad byte";
        EXPECT_EQ(out.size() % 2, 0u);
        // 1000 survives gain 1 unchanged, since 1000 x 32767 / 32768 = 999.97 rounds back to it.
        EXPECT_EQ(outputSamples(spec), values);
    }
}

TEST_F(WavGainTest, AnEmptyWavGivesAValidEmptyWav) {
    ASSERT_TRUE(renders::process_wav_gain(input({.channels = 2}, ""), (dir / "out.wav").string(), 3.0f).ok());
    EXPECT_TRUE(outputSamples({.channels = 2}).empty());
    // 12 bytes of RIFF header, 8 + 16 for fmt and 8 for a data chunk without content.
    EXPECT_EQ(readFile(dir / "out.wav").size(), 44u);
}

TEST_F(WavGainTest, DispatcherOffersOnlyLowerCaseGainAndArraysAreNotClamped) {
    const std::string in = input({}, intSamples({1000}, 2));
    auto gain = renders::process_audio_file(in, (dir / "out.wav").string(), "gain", 2.0f);
    ASSERT_TRUE(gain.ok()) << gain.error();
    // 1000 doubled on the output scale is 1999.94, which rounds to 2000.
    EXPECT_EQ(outputSamples({}), std::vector<std::int32_t>{2000});
    // The operation name must match exactly, and the message repeats it as given, even when it is
    // empty.
    for (const char* op : {"Gain", "normalize", ""}) {
        auto refused = renders::process_audio_file(in, (dir / "other.wav").string(), op, 2.0f);
        EXPECT_EQ(refused ? "" : refused.error(), std::string("Unknown DSP operation: ") + op);
    }
    EXPECT_EQ(renders::process_audio_gain({0.5f, -0.25f}, 2.0f), (std::vector<float>{1.0f, -0.5f}));
    // 0.75 x 4 stays 3.0. Values are clamped when written to a file, whereas arrays keep what
    // exceeds full scale.
    EXPECT_EQ(renders::process_audio_gain({0.75f}, 4.0f), std::vector<float>{3.0f});
    EXPECT_TRUE(renders::process_audio_gain({}, 2.0f).empty());
}
