// A whole spectral session on a long recording, through the C interface:
//   spectral_length_bench MINUTES [--no-bounded-q] [--gestures FILE]
// One length per process, so that each length's memory is its own. Stereo
// 48 kHz noise with two tones, written as a float WAV and cached from disk;
// every stroke is the same 40 ms at the middle of the file, each followed by
// the two images the page reads after a stroke (960x384, then 960x385) and
// its undo; then a hum line across the width and its undo. With --gestures,
// the strokes are instead the page's own gestures (lines written by
// page_gestures.mjs), each followed by the one picture the page then reads for
// its tool, its undo and that picture again. Each row gives milliseconds, the same as a multiple of one
// stereo constant-Q analysis of 4 s measured in this run ("x_analysis"), the
// CPU time of all the process's threads (less moved by other work on the
// machine than the wall clock), the step's peak resident memory and what is
// resident after it (/proc/self/status). Needs a JACK server (the engine opens its device).
#include "SpectralFixture.h"
#include "cq/CqtSettings.h"
#include "tessarine_engine.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// VmRSS or VmHWM in MB.
double statusMb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
            return std::atof(line.c_str() + length + 1) / 1024.0;
    return -1.0;
}

// The peak resident figure starts again from what is resident now.
void resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

bool writeFixture(const std::string& path, int64_t frames)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const uint64_t dataBytes = (uint64_t) frames * 2 * 4;
    std::fwrite("RIFF", 1, 4, f);
    u32((uint32_t) (36 + dataBytes));
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(3);
    u16(2);
    u32(kRate);
    u32(kRate * 8);
    u16(8);
    u16(32);
    std::fwrite("data", 1, 4, f);
    u32((uint32_t) dataBytes);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> block;
    for (int64_t start = 0; start < frames; start += 65536) {
        const int64_t count = std::min<int64_t>(65536, frames - start);
        block.resize((size_t) count * 2);
        for (int64_t i = 0; i < count; ++i) {
            const double t = (double) (start + i) / kRate;
            const float tones = (float) (0.3 * std::sin(2.0 * M_PI * 1000.0 * t) + 0.2 * std::sin(2.0 * M_PI * 220.0 * t));
            block[(size_t) (2 * i)] = tones + noise(rng);
            block[(size_t) (2 * i + 1)] = tones + noise(rng);
        }
        std::fwrite(block.data(), sizeof(float), block.size(), f);
    }
    return std::fclose(f) == 0;
}

double analysisReferenceSeconds()
{
    const int frames = 4 * kRate;
    const auto buffer = spectral_bench::toneInNoise(frames);
    const auto analyser = tessarine::tessarineMakeCqtAnalyser(kRate, tessarine::kCqtMorphOverlap);
    double best = 1e9;
    for (int k = 0; k < 3; ++k) {
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < 2; ++c) {
            auto set = analyser.analyse(buffer->getReadPointer(c), frames);
            if (set.rows.empty())
                std::abort();
        }
        best = std::min(best, secondsSince(start));
    }
    return best;
}

double gReference = 1.0;

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

void row(const char* name, const std::function<int()>& step)
{
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    const int code = step();
    const double seconds = secondsSince(start);
    const double cpu = processCpuSeconds() - cpuStart;
    std::printf("%-34s %10.1f ms %8.2f x_analysis  cpu %10.1f ms  peak %8.0f MB  held %8.0f MB  (code %d)\n", name,
                seconds * 1000.0, seconds / gReference, cpu * 1000.0, statusMb("VmHWM"), statusMb("VmRSS"), code);
    std::fflush(stdout);
}

// One gesture: a name and the edits' points and tool codes, as the C
// interface takes them.
struct Gesture {
    std::string name;
    std::vector<float> points;
    std::vector<int> modes;
    bool plainPicture = false;
};

// Lines "NAME|tool x y radiusX radiusY strength|..."; the tools' codes are
// those of the stroke command.
std::vector<Gesture> readGestures(const std::string& path)
{
    static const char* const kTools[5] = {"erase", "laser", "reduce", "harmonic", "blackhole"};
    std::vector<Gesture> gestures;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        Gesture gesture;
        size_t at = line.find('|');
        gesture.name = line.substr(0, at);
        while (at != std::string::npos) {
            const size_t next = line.find('|', at + 1);
            const std::string edit = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            char tool[16] = {};
            float v[5] = {};
            if (std::sscanf(edit.c_str(), "%15s %f %f %f %f %f", tool, &v[0], &v[1], &v[2], &v[3], &v[4]) != 6)
                return {};
            const auto code = std::find_if(std::begin(kTools), std::end(kTools), [&](const char* t) { return std::strcmp(t, tool) == 0; });
            if (code == std::end(kTools))
                return {};
            gesture.modes.push_back((int) (code - std::begin(kTools)));
            gesture.points.insert(gesture.points.end(), v, v + 5);
            at = next;
        }
        // The page shows SUBTLE KNIFE on the plain picture, every other tool on its own.
        gesture.plainPicture = gesture.modes.front() == 0;
        gestures.push_back(std::move(gesture));
    }
    return gestures;
}

} // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof(argv[1]) : 1.0;
    bool boundedQ = true;
    std::vector<Gesture> gestures;
    for (int a = 2; a < argc; ++a) {
        const std::string flag = argv[a];
        if (flag == "--no-bounded-q") {
            boundedQ = false;
        } else if (flag == "--gestures" && a + 1 < argc) {
            gestures = readGestures(argv[++a]);
            if (gestures.empty()) {
                std::fprintf(stderr, "no gestures in %s\n", argv[a]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "unknown argument %s\n", flag.c_str());
            return 2;
        }
    }
    if (!(minutes > 0.0)) {
        std::fprintf(stderr, "usage: spectral_length_bench MINUTES [--no-bounded-q] [--gestures FILE]\n");
        return 2;
    }
    const int64_t frames = (int64_t) std::llround(minutes * 60.0 * kRate);
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/spectral_length_bench_" +
                             std::to_string(getpid()) + ".wav";
    if (!writeFixture(path, frames)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    if (tessarine_engine_init() != 0) {
        std::fprintf(stderr, "no output device\n");
        std::remove(path.c_str());
        return 1;
    }
    gReference = analysisReferenceSeconds();
    std::printf("%.1f minutes; reference: one stereo analysis of 4 s = %.1f ms\n", minutes, gReference * 1000.0);
    const double before = statusMb("VmRSS");
    std::printf("%-34s %10s    %8s                               %8s     held %8.0f MB\n", "before the file is cached", "", "", "", before);

    int source = 0, session = 0, working = 0;
    row("cache the file", [&] { return source = tessarine_engine_cache_wav(path.c_str()); });
    std::remove(path.c_str());
    float duration = 0.0f;
    row("session open", [&] { return session = tessarine_engine_begin_cqt_spectral_session(source, &working, &duration); });
    if (session < 1)
        return 1;

    std::vector<float> image(961 * 385); // the largest size read below
    row("first image 960x385", [&] { return tessarine_engine_get_cqt_spectral_session_image(session, image.data(), 960, 385); });
    row("first image 960x384", [&] { return tessarine_engine_get_cqt_spectral_session_image(session, image.data(), 960, 384); });

    struct Tool {
        const char* name;
        int mode;
        float y, radiusY, strength;
    };
    const Tool tools[] = {{"SUBTLE KNIFE", 0, 0.5f, 0.05f, 1.0f},
                          {"laser", 1, 0.9f, 0.01f, 1.0f},
                          {"REDUCER", 2, 0.5f, 0.2f, 1.0f},
                          {"OVERSEAM", 3, 0.5f, 0.2f, 1.0f},
                          {"VOLUTE", 4, 0.5f, 0.2f, 1.0f}};
    const float radiusX = (float) (0.02 / (double) duration);
    for (const Gesture& gesture : gestures) {
        const int height = gesture.plainPicture ? 384 : 385;
        const auto picture = [&] { return tessarine_engine_get_cqt_spectral_session_image(session, image.data(), 960, height); };
        row((gesture.name + " stroke").c_str(), [&] {
            return tessarine_engine_apply_cqt_spectral_session_stroke(session, gesture.points.data(), gesture.modes.data(),
                                                                      (int) gesture.modes.size());
        });
        row((gesture.name + " picture").c_str(), picture);
        row((gesture.name + " undo").c_str(), [&] { return tessarine_engine_undo_cqt_spectral_session(session); });
        row((gesture.name + " picture after undo").c_str(), picture);
    }
    for (const Tool& tool : gestures.empty() ? std::vector<Tool>(std::begin(tools), std::end(tools)) : std::vector<Tool>{}) {
        const float point[5] = {0.5f, tool.y, radiusX, tool.radiusY, tool.strength};
        const int mode = tool.mode;
        const std::string name = tool.name;
        row((name + " stroke").c_str(), [&] { return tessarine_engine_apply_cqt_spectral_session_stroke(session, point, &mode, 1); });
        row((name + " images").c_str(), [&] {
            const int a = tessarine_engine_get_cqt_spectral_session_image(session, image.data(), 960, 384);
            const int b = tessarine_engine_get_cqt_spectral_session_image(session, image.data(), 960, 385);
            return a != 0 ? a : b;
        });
        row((name + " undo").c_str(), [&] { return tessarine_engine_undo_cqt_spectral_session(session); });
        row((name + " images after undo").c_str(), [&] {
            const int a = tessarine_engine_get_cqt_spectral_session_image(session, image.data(), 960, 384);
            const int b = tessarine_engine_get_cqt_spectral_session_image(session, image.data(), 960, 385);
            return a != 0 ? a : b;
        });
    }
    // A hum line: 500 laser points across the width, as the page sends a drag
    // (the page's gestures have their own).
    if (gestures.empty()) {
        std::vector<float> hum;
        for (int i = 0; i < 500; ++i)
            hum.insert(hum.end(), {(float) i / 499.0f, 0.9f, 0.012f, 0.0025f, 1.0f});
        const std::vector<int> humModes(500, 1);
        row("hum line stroke", [&] { return tessarine_engine_apply_cqt_spectral_session_stroke(session, hum.data(), humModes.data(), 500); });
        row("hum line undo", [&] { return tessarine_engine_undo_cqt_spectral_session(session); });
    }
    // Its filters run over the whole sample: minutes on long ones.
    if (boundedQ)
        row("bounded-Q display 961x385", [&] { return tessarine_engine_get_cqt_spectral_session_image(session, image.data(), 961, 385); });
    row("close the session", [&] { return tessarine_engine_end_cqt_spectral_session(session); });
    std::vector<float> shot(960 * 384);
    row("one-shot spectrogram 960x384", [&] { return tessarine_engine_get_cqt_spectrogram(source, shot.data(), 960, 384, &duration); });
    row("unload the sample", [&] { return tessarine_engine_unload_cached(source); });
    std::printf("left after closing and unloading: %.0f MB more than before the file was cached\n",
                statusMb("VmRSS") - before);
    tessarine_engine_shutdown();
    return 0;
}
