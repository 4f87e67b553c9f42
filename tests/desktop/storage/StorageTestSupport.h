/*
 * Shared helpers for the storage tests: they hand out an empty folder, build byte strings and
 * small WAV files in memory, write and read whole files, and unwrap Result values. A fixture calls
 * freshFolder() in SetUp and opens a store there, and the test then plants or inspects files with
 * writeFile, readFile and namesIn. The byte makers depend only on their arguments, so a failing
 * test fails the same way again.
 */
#pragma once

#include "AudioBytes.h"
#include "Result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tessarine::storage::testing {

namespace fs = std::filesystem;

// A fresh folder under the test's own TMPDIR.
inline fs::path freshFolder(const std::string& name)
{
    const char* tmp = std::getenv("TMPDIR");
    fs::path folder = fs::path(tmp != nullptr ? tmp : "/tmp") / "storage-tests" / name;
    // Clears what an earlier run left; a second call with the same name also wipes what the first
    // one gave.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

inline fs::path freshFolder()
{
    // There is a current test only while one runs (SetUp included), so this must not be called
    // from a static initializer.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have '/' in their names, which would otherwise nest folders.
    for (char& c : name)
        if (c == '/')
            c = '_';
    return freshFolder(name);
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out)
        b = (std::uint8_t) rng();
    return out;
}

inline void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified, so sorting is what lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// A minimal RIFF WAVE file: `format` 1 (integer PCM) or 3 (float), samples
// given as raw little-endian bytes.
inline std::string wavFile(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                           const std::string& data)
{
    auto le16 = [](std::uint16_t v) { return std::string{(char) (v & 255), (char) (v >> 8)}; };
    auto le32 = [](std::uint32_t v) {
        return std::string{(char) (v & 255), (char) ((v >> 8) & 255), (char) ((v >> 16) & 255), (char) (v >> 24)};
    };
    // Bits round up to whole bytes: 24-bit stereo gives 2 * ((24 + 7) / 8) = 6.
    const std::uint16_t block = (std::uint16_t) (channels * ((bits + 7) / 8));
    std::string fmt = le16(format) + le16(channels) + le32(rate) + le32(rate * block) + le16(block) + le16(bits);
    std::string body = "WAVE" + std::string("fmt ") + le32((std::uint32_t) fmt.size()) + fmt + "data" +
                       le32((std::uint32_t) data.size()) + data;
    // RIFF chunks are padded to even length. The pad counts in the outer size but not in the data
    // size: 3 data bytes give 36 + 3 + 1 = 40 outside and 3 inside.
    if (data.size() % 2)
        body += '\0';
    return "RIFF" + le32((std::uint32_t) body.size()) + body;
}

inline std::string pcm16(const std::vector<std::int16_t>& samples)
{
    std::string out;
    for (auto s : samples) {
        out += (char) (s & 255);
        out += (char) ((std::uint16_t) s >> 8);
    }
    return out;
}

inline std::string float32(const std::vector<float>& samples)
{
    std::string out(samples.size() * 4, '\0');
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// A short 16-bit mono sine, valid for the engine's decoder.
inline std::string sineWav(std::uint32_t rate, int frames, double hz = 440.0)
{
    std::vector<std::int16_t> samples(frames);
    for (int i = 0; i < frames; ++i)
        samples[i] = (std::int16_t) (12000.0 * std::sin(2.0 * 3.14159265358979 * hz * i / rate));
    return wavFile(1, 1, rate, 16, pcm16(samples));
}

template <typename T>
const T& expectOk(const Result<T>& result)
{
    // EXPECT only records the failure; the throw then ends the test, since there is no value to
    // return.
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    if (!result.ok())
        throw std::runtime_error(result.error());
    return result.value();
}

template <typename T>
std::string errorOf(const Result<T>& result)
{
    return result.ok() ? std::string("<no error>") : result.error();
}

} // namespace tessarine::storage::testing
