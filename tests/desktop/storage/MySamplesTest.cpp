#include "StorageTestSupport.h"

#include "MySamples.h"
#include "StorageCommands.h"

#include <sys/stat.h>

using namespace tessarine::storage;
using namespace tessarine::storage::testing;

namespace {

std::vector<std::string> namesOf(const std::vector<MySamplesFolder>& folders)
{
    std::vector<std::string> out;
    for (const auto& f : folders)
        out.push_back(f.name);
    return out;
}

} // namespace

TEST(MySamplesScanTest, ListsFoldersWithWavFilesSortedByLowerCasedName)
{
    const fs::path root = freshFolder();
    writeFile(root / "top.wav", "");
    writeFile(root / "Drums" / "b.wav", "");
    writeFile(root / "Drums" / "a.WAV", "");
    writeFile(root / "Drums" / "notes.txt", "");
    writeFile(root / "Drums" / "Kicks" / "k.Wav", "");
    writeFile(root / "beta" / "x.wav", "");
    writeFile(root / "Alpha" / "y.wav", "");
    writeFile(root / "Empty" / "Deep" / "z.wav", "");
    for (const char* ignored : {"x.wave", "x.wav.bak", ".wav"})
        writeFile(root / "Ignored" / ignored, "");
    auto folders = expectOk(scan_my_samples_root(root.string()));
    EXPECT_EQ(namesOf(folders), (std::vector<std::string>{"Alpha", "beta", "Drums", "Drums / Kicks", "Empty / Deep"}));
    const auto& drums = folders[2];
    EXPECT_EQ(drums.relativePath, "Drums");
    EXPECT_EQ(drums.files, (std::vector<std::string>{(root / "Drums" / "a.WAV").string(), (root / "Drums" / "b.wav").string()}));
    EXPECT_EQ(folders[3].relativePath, "Drums/Kicks");
    EXPECT_EQ(to_wire(folders[3]).dump(),
              R"({"name":"Drums / Kicks","relative_path":"Drums/Kicks","files":[")" + (root / "Drums" / "Kicks" / "k.Wav").string() + "\"]}");
}

TEST(MySamplesScanTest, EqualLowerCasedNamesKeepWalkOrderAndUnicodeLowerCasing)
{
    const fs::path root = freshFolder();
    writeFile(root / "a" / "Kicks" / "1.wav", "");
    writeFile(root / "b" / "kicks" / "1.wav", "");
    writeFile(root / "\u00c9clat" / "1.wav", "");
    writeFile(root / "\u00e9t\u00e9" / "1.wav", "");
    auto folders = expectOk(scan_my_samples_root(root.string()));
    // Lower-cased É sorts with é (after ASCII letters).
    EXPECT_EQ(namesOf(folders), (std::vector<std::string>{"a / Kicks", "b / kicks", "\u00c9clat", "\u00e9t\u00e9"}));
}

TEST(MySamplesScanTest, LinksAreFollowedAndEveryFolderIsWalkedOnce)
{
    const fs::path root = freshFolder();
    const fs::path outside = freshFolder(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-outside");
    writeFile(root / "Real" / "r.wav", "");
    writeFile(outside / "Kits" / "o.wav", "");
    fs::create_directory_symlink(root / "Real", root / "Again");    // the same folder reached twice: listed once, by its real path
    fs::create_directory_symlink(root, root / "Real" / "Up");       // a link back up the tree: not followed
    fs::create_directory_symlink(outside, root / "Elsewhere");      // outside the root: listed through the link
    fs::create_directory_symlink(outside, root / "Real" / "Twice"); // ... and only once
    auto folders = expectOk(scan_my_samples_root(root.string()));
    EXPECT_EQ(namesOf(folders), (std::vector<std::string>{"Elsewhere / Kits", "Real"}));
    EXPECT_EQ(folders[1].files, std::vector<std::string>{(root / "Real" / "r.wav").string()});
}

TEST(MySamplesScanTest, ChainsOfLinksToOneFolderStayLinear)
{
    // Each level links twice to the next: 2^40 paths, 41 folders.
    const fs::path root = freshFolder();
    constexpr int kLevels = 40;
    for (int level = 0; level <= kLevels; ++level)
        writeFile(root / ("d" + std::to_string(level)) / "s.wav", "");
    for (int level = 0; level < kLevels; ++level)
        for (const char* link : {"a", "b"})
            fs::create_directory_symlink(root / ("d" + std::to_string(level + 1)), root / ("d" + std::to_string(level)) / link);
    EXPECT_EQ(expectOk(scan_my_samples_root(root.string())).size(), (std::size_t) kLevels + 1);
}

TEST(MySamplesScanTest, FoldersAndFilesAreCapped)
{
    const fs::path many = freshFolder();
    for (int i = 0; i <= 20000; ++i)
        fs::create_directory(many / std::to_string(i));
    EXPECT_EQ(errorOf(scan_my_samples_root(many.string())), "MY SAMPLES root holds more than 20000 folders");
    const fs::path files = freshFolder(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-files");
    fs::create_directory(files / "Big");
    for (int i = 0; i <= 200000; ++i)
        std::ofstream(files / "Big" / (std::to_string(i) + ".wav"));
    EXPECT_EQ(errorOf(scan_my_samples_root(files.string())), "MY SAMPLES root holds more than 200000 WAV files");
}

TEST(MySamplesScanTest, OnlyRegularFilesAreListed)
{
    const fs::path root = freshFolder();
    writeFile(root / "Drums" / "real.wav", "");
    ASSERT_EQ(::mkfifo((root / "Drums" / "pipe.wav").c_str(), 0600), 0);
    fs::create_symlink(root / "Drums" / "pipe.wav", root / "Drums" / "link-to-pipe.wav");
    fs::create_symlink(root / "Drums" / "real.wav", root / "Drums" / "link-to-real.wav");
    fs::create_symlink(root / "Drums" / "missing", root / "Drums" / "dangling.wav");
    auto folders = expectOk(scan_my_samples_root(root.string()));
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].files, (std::vector<std::string>{(root / "Drums" / "link-to-real.wav").string(),
                                                          (root / "Drums" / "real.wav").string()}));
}

TEST(MySamplesScanTest, RootErrors)
{
    const fs::path root = freshFolder();
    writeFile(root / "file.wav", "");
    writeFile(root / "Sub" / "nothing.txt", "");
    EXPECT_TRUE(expectOk(scan_my_samples_root(root.string())).empty());
    EXPECT_EQ(errorOf(scan_my_samples_root((root / "file.wav").string())), "MY SAMPLES root is not a folder");
    EXPECT_TRUE(errorOf(scan_my_samples_root((root / "missing").string())).starts_with("Could not open MY SAMPLES root: "));
}

TEST(MySampleInspectionTest, FactsAndArithmetic)
{
    const fs::path folder = freshFolder();
    const fs::path mono = folder / "mono.wav";
    writeFile(mono, wavFile(1, 1, 44100, 16, pcm16(std::vector<std::int16_t>(44100, 16384))));
    auto info = expectOk(inspect_my_sample(mono.string(), "Drums", "body"));
    EXPECT_EQ(info.frames, 44100u);
    EXPECT_EQ(info.durationMs, 1000.0);
    EXPECT_EQ(info.sampleRate, 44100u);
    EXPECT_EQ(info.name, "mono.wav");
    EXPECT_EQ(info.waveform.size(), 256u);
    EXPECT_EQ(info.waveform[17], 0.5f);

    const fs::path stereo = folder / "stereo.wav";
    writeFile(stereo, wavFile(3, 2, 48000, 32, float32({1.0f, -0.5f, 1.0f, -0.5f, 1.0f, -0.5f})));
    auto s = expectOk(inspect_my_sample(stereo.string(), "f", "r"));
    EXPECT_EQ(s.frames, 3u);
    EXPECT_EQ(s.waveform[255], 0.75f);

    // 8-bit data is unsigned and centred; 24-bit is divided by 2^23.
    const fs::path eight = folder / "eight.wav";
    writeFile(eight, wavFile(1, 1, 8000, 8, std::string{(char) 0, (char) 128, (char) 192}));
    auto e = expectOk(inspect_my_sample(eight.string(), "f", "r"));
    EXPECT_EQ(e.waveform[0], 1.0f);
    EXPECT_EQ(e.waveform[100], 0.0f);
    EXPECT_EQ(e.waveform[255], 0.5f);
    const fs::path tf = folder / "24.wav";
    writeFile(tf, wavFile(1, 1, 8000, 24, std::string{(char) 0, (char) 0, (char) 0xC0}));
    EXPECT_EQ(expectOk(inspect_my_sample(tf.string(), "f", "r")).waveform[0], 0.5f);
}

TEST(MySampleInspectionTest, TenFramesFillTheWaveformAndBrokenFloatsAreSilence)
{
    const fs::path file = freshFolder() / "ten.wav";
    std::vector<float> samples;
    for (int i = 0; i < 10; ++i)
        samples.push_back((float) (i + 1) / 10.0f);
    samples[3] = std::numeric_limits<float>::quiet_NaN();
    samples[4] = std::numeric_limits<float>::infinity();
    writeFile(file, wavFile(3, 1, 1000, 32, float32(samples)));
    auto info = expectOk(inspect_my_sample(file.string(), "f", "r"));
    EXPECT_EQ(info.frames, 10u);
    for (int j = 0; j < 256; ++j) {
        const int frame = 10 * j / 256;
        const float expected = frame == 3 || frame == 4 ? 0.0f : samples[frame];
        ASSERT_EQ(info.waveform[j], expected) << j;
    }
    const std::string wire = to_wire(info).dump();
    EXPECT_NE(wire.find(R"("waveform":[0.1,0.1,)"), std::string::npos) << "floats in their shortest form";
    EXPECT_NE(wire.find(R"("duration_ms":10.0,)"), std::string::npos);
    EXPECT_TRUE(wire.starts_with(R"({"success":true,"artist":"MY SAMPLES","category":"f","region":"r","name":"ten.wav","url":")"));
}

TEST(MySampleInspectionTest, Failures)
{
    const fs::path folder = freshFolder();
    const std::string empty = (folder / "empty.wav").string();
    writeFile(empty, wavFile(1, 1, 44100, 16, ""));
    EXPECT_EQ(errorOf(inspect_my_sample(empty, "f", "r")), "Local WAV contains no audio");
    const std::string zeroRate = (folder / "zero.wav").string();
    writeFile(zeroRate, wavFile(1, 1, 0, 16, pcm16({1, 2})));
    EXPECT_EQ(errorOf(inspect_my_sample(zeroRate, "f", "r")), "Local WAV contains no audio");
    const std::string doubles = (folder / "double.wav").string();
    writeFile(doubles, wavFile(3, 1, 44100, 64, std::string(16, '\0')));
    EXPECT_TRUE(errorOf(inspect_my_sample(doubles, "f", "r")).starts_with("Could not read local WAV: "));
    const std::string text = (folder / "text.wav").string();
    writeFile(text, "hello");
    EXPECT_TRUE(errorOf(inspect_my_sample(text, "f", "r")).starts_with("Could not open local WAV: "));
    const std::string cut = (folder / "cut.wav").string();
    writeFile(cut, wavFile(1, 1, 44100, 16, pcm16({1, 2, 3, 4})).substr(0, 48));
    EXPECT_TRUE(errorOf(inspect_my_sample(cut, "f", "r")).starts_with("Could not read local WAV: "));
    EXPECT_TRUE(errorOf(inspect_my_sample((folder / "none.wav").string(), "f", "r")).starts_with("Could not open local WAV: "));
    // A FIFO or a folder named like a WAV is refused at once, never waited on.
    const fs::path fifo = folder / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(errorOf(inspect_my_sample(fifo.string(), "f", "r")), "Could not open local WAV: not a regular file");
    fs::create_directory(folder / "dir.wav");
    EXPECT_EQ(errorOf(inspect_my_sample((folder / "dir.wav").string(), "f", "r")), "Could not open local WAV: not a regular file");
    // A NUL inside the argument must not open the file named by its head.
    EXPECT_TRUE(errorOf(inspect_my_sample(cut + std::string("\0x", 2), "f", "r")).find("NUL") != std::string::npos);
    EXPECT_TRUE(errorOf(scan_my_samples_root(folder.string() + std::string("\0x", 2))).find("NUL") != std::string::npos);
}

TEST(MySampleInspectionTest, CommandAnswersTheRecord)
{
    const fs::path file = freshFolder() / "c.wav";
    writeFile(file, wavFile(1, 2, 22050, 16, pcm16({100, -100, 200, -200})));
    auto answer = run_storage_command("inspect_my_sample", {},
                                      nlohmann::json{{"inputPath", file.string()}, {"folder", "F"}, {"region", "R"}});
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ((*answer)->at("sample_rate"), 22050);
    EXPECT_EQ((*answer)->at("source_file"), file.string());
    auto mistyped = run_storage_command("inspect_my_sample", {}, nlohmann::json{{"inputPath", 1}, {"folder", "F"}, {"region", "R"}});
    EXPECT_FALSE((*mistyped).ok());
}
