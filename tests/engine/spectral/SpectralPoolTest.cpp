// Whole-file steps split into parts of the compute pool give the bits of a
// serial run: the same images and strokes are computed in this process, on
// every core, and in a child process held to one core (where the pool runs
// no helper at all), and their bytes compared.
#include "SpectralTestSupport.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace spectraltest;

namespace {

constexpr const char* kSerialChild = "TESSARINE_POOL_SERIAL_CHILD_OUT";

uint64_t fingerprint(const void* data, size_t bytes)
{
    uint64_t h = 1469598103934665603ull;
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

uint64_t fingerprint(const std::vector<float>& values) { return fingerprint(values.data(), values.size() * sizeof(float)); }

uint64_t fingerprint(const Channels& channels)
{
    uint64_t h = 0;
    for (const auto& c : channels)
        h = h * 31 + fingerprint(c);
    return h;
}

int stereo(size_t frames)
{
    return cacheChannels({plus(sine(frames, 700, 0.3f), noise(frames, 0.05f, 51)),
                          plus(sine(frames, 1900, 0.2f), noise(frames, 0.05f, 52))});
}

// Every step that runs in parts: the one-shot spectrogram and the precision
// image over several analysis slices, a redraw after a stroke, the session's
// STFT frames (heard through a knife stroke), and the bounded-Q display's
// rows, whole and after a change.
std::map<std::string, uint64_t> fingerprints()
{
    std::map<std::string, uint64_t> out;
    const int longSample = stereo(((size_t) 2 << 21) + 4321);
    std::vector<float> spectrogram(2048 * 512);
    float duration = 0.0f;
    if (tessarine_engine_get_cqt_spectrogram(longSample, spectrogram.data(), 2048, 512, &duration) == 0)
        out["spectrogram"] = fingerprint(spectrogram);

    // A session's image, before and after a laser stroke on the tone's band.
    auto imageAndStroke = [&](int sample, int w, double hz, float radius, const std::string& name) {
        std::vector<float> image((size_t) w * 385);
        const Session s = open(sample);
        if (s.id < 1)
            return s;
        if (tessarine_engine_get_cqt_spectral_session_image(s.id, image.data(), w, 385) == 0)
            out[name] = fingerprint(image);
        if (strokeOne(s.id, 0.5f, bandPosition(hz), radius, 0.003f, 1.0f, 1) == s.working
            && tessarine_engine_get_cqt_spectral_session_image(s.id, image.data(), w, 385) == 0)
            out[name + " after a laser stroke"] = fingerprint(image);
        return s;
    };
    const Session s = imageAndStroke(longSample, 960, 700.0, 0.004f, "precision image");
    if (strokeOne(s.id, 0.3f, 0.4f, 0.01f, 0.05f, 1.0f, 0) == s.working)
        out["working copy after a knife stroke"] = fingerprint(cachedChannels(s.working));
    imageAndStroke(stereo(6 * 48000 + 77), 961, 1900.0, 0.01f, "bounded-Q display");
    return out;
}

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

using SpectralPool = tessarine::testing::ReadyEngineWithoutDevice;

} // namespace

// The child: held to one core before the engine starts, it writes its fingerprints.
TEST(SpectralPoolSerialChild, WritesItsFingerprints)
{
    const char* path = std::getenv(kSerialChild);
    if (path == nullptr)
        GTEST_SKIP() << "run by the pool case";
    ASSERT_EQ(tessarine::testing::initWithoutDevice(), 0);
    std::ofstream file(path);
    for (const auto& [name, value] : fingerprints())
        file << value << ' ' << name << '\n';
    ASSERT_TRUE(file.good());
    tessarine_engine_shutdown();
}

TEST_F(SpectralPool, EveryPartedStepGivesTheBitsOfASerialRun)
{
    if (usableCores() < 3)
        GTEST_SKIP() << "the pool runs no helper on fewer than three cores";
    char path[] = "/tmp/tessarine-pool-serial-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const pid_t child = fork();
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            _exit(126);
        setenv(kSerialChild, path, 1);
        execl("/proc/self/exe", "child", "--gtest_filter=SpectralPoolSerialChild.*", (char*) nullptr);
        _exit(127);
    }
    ASSERT_GE(child, 0);
    const auto parted = fingerprints();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::map<std::string, uint64_t> serial;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        uint64_t value = 0;
        fields >> value;
        std::string name;
        std::getline(fields >> std::ws, name);
        serial[name] = value;
    }
    std::remove(path);
    EXPECT_EQ(parted.size(), 6u);
    EXPECT_EQ(serial.size(), parted.size());
    for (const auto& [name, value] : parted)
        EXPECT_EQ(serial.count(name) ? serial.at(name) : 0, value) << name;
}
