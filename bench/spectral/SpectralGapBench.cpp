// What the producer hears of a spectral stroke: a 4 s stereo sample loops
// through the rack preview on the JACK dummy device while strokes of each
// tool land on it; a second JACK client records the engine's own output.
// Per tool, over ten strokes (and the undo after each): "silence" is the
// quiet run the command left in the output, "heard" the time from the
// command to the first sample of the changed sound, "command" the command's
// own time and "x_command" heard over command. The first row is the first
// stroke on a sample length the process has not analysed before, against a
// later stroke on it. After every stroke and undo the page's two images are
// read and heard the same way ("image_"). "--load N" runs N busy ordinary
// threads in this process throughout. Needs the JACK dummy server.
#include "SpectralFixture.h"
#include "support/BusyThreads.h"
#include "support/JackSampleCapture.h"
#include "TessarineAudioEngine.h"
#include "tessarine_engine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

using spectral_bench::kRate;
constexpr int kLoopFrames = 4 * 48000;
constexpr int kFirstStrokeFrames = 2 * 48000;
constexpr int kStrokes = 10;
// What the page's spectral preview sends with the rack card's defaults.
constexpr const char* kPageStageSettings =
    "{\"heatEnabled\":false,\"heatMode\":\"bleed\",\"heatDrive\":25,\"heatMix\":50,\"deEssEnabled\":false,\"filterMode"
    "\":\"CEPS\",\"filterCepsShift\":0,\"filterCepsWarp\":0,\"filterCepsAmount\":0,\"filterFreq\":50,\"filterRes\":20,"
    "\"filterLfo\":0,\"filterLfoRate\":75,\"filterDrive\":0,\"filterLfoSync\":true,\"filterLfoShape\":\"TRI\",\"filter"
    "LfoTiming\":\"DOT\",\"filterEnvEnabled\":false,\"filterEnvInvert\":false,\"filterEnvDelay\":0,\"filterEnvAttac"
    "k\":10,\"filterEnvDecay\":25,\"filterEnvSustain\":50,\"filterEnvAmount\":50,\"filterEnvRelease\":20,\"filterEn"
    "vTargetFreq\":true,\"filterEnvTargetLfo\":false,\"filterEnvTargetDrive\":false,\"filterCepsEnvTargetAmount"
    "\":true,\"filterCepsEnvTargetShift\":false,\"filterCepsEnvTargetWarp\":false,\"filterSootpanEnabled\":false"
    ",\"filterAdvancedPage\":0,\"transientEnabled\":false,\"transientAttack\":0,\"transientSustain\":0,\"freqShift"
    "Enabled\":false,\"freqShiftMode\":\"beat\",\"pitchAdvancedOpen\":false,\"freqShift\":0,\"freqShiftMix\":9,\"dron"
    "eStretch\":2,\"dronePitch\":0,\"spectralDelayEnabled\":false,\"spectralDelayTime\":25,\"spectralDelayMix\":60"
    ",\"spaceEnabled\":false,\"spaceIrIndex\":0,\"spaceSize\":70,\"spaceWet\":70,\"stereoEnabled\":false,\"stereoWid"
    "thBelowCrossover\":false,\"stereoMono\":false,\"stereoWidth\":0,\"stereoCrossover\":500,\"endFadeMs\":50,\"cha"
    "inOrder\":[\"heat\"],\"rackModules\":[{\"id\":\"spectro-heat\",\"effect\":\"heat\",\"settings\":{\"heatEnabled\":fals"
    "e,\"heatMode\":\"bleed\",\"heatDrive\":25,\"heatMix\":50,\"deEssEnabled\":false,\"filterMode\":\"CEPS\",\"filterCep"
    "sShift\":0,\"filterCepsWarp\":0,\"filterCepsAmount\":0,\"filterFreq\":50,\"filterRes\":20,\"filterLfo\":0,\"filt"
    "erLfoRate\":75,\"filterDrive\":0,\"filterLfoSync\":true,\"filterLfoShape\":\"TRI\",\"filterLfoTiming\":\"DOT\",\"f"
    "ilterEnvEnabled\":false,\"filterEnvInvert\":false,\"filterEnvDelay\":0,\"filterEnvAttack\":10,\"filterEnvDec"
    "ay\":25,\"filterEnvSustain\":50,\"filterEnvAmount\":50,\"filterEnvRelease\":20,\"filterEnvTargetFreq\":true,\""
    "filterEnvTargetLfo\":false,\"filterEnvTargetDrive\":false,\"filterCepsEnvTargetAmount\":true,\"filterCepsE"
    "nvTargetShift\":false,\"filterCepsEnvTargetWarp\":false,\"filterSootpanEnabled\":false,\"filterAdvancedPag"
    "e\":0,\"transientEnabled\":false,\"transientAttack\":0,\"transientSustain\":0,\"freqShiftEnabled\":false,\"fre"
    "qShiftMode\":\"beat\",\"pitchAdvancedOpen\":false,\"freqShift\":0,\"freqShiftMix\":9,\"droneStretch\":2,\"droneP"
    "itch\":0,\"spectralDelayEnabled\":false,\"spectralDelayTime\":25,\"spectralDelayMix\":60,\"spaceEnabled\":fal"
    "se,\"spaceIrIndex\":0,\"spaceSize\":70,\"spaceWet\":70,\"stereoEnabled\":false,\"stereoWidthBelowCrossover\":f"
    "alse,\"stereoMono\":false,\"stereoWidth\":0,\"stereoCrossover\":500,\"endFadeMs\":50,\"bpm\":120,\"automation\":"
    "{}}}]}";

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Stroke {
    int mode = 0;
    std::vector<float> points; // five floats a point
    int count() const { return (int) points.size() / 5; }
};

// A line of points across the tone (painted tools) or one box (region tools),
// sized as the page's gestures are.
Stroke strokeFor(int mode)
{
    Stroke s;
    s.mode = mode;
    auto add = [&](float x, float y, float rx, float ry) {
        for (float v : {x, y, rx, ry, 1.0f})
            s.points.push_back(v);
    };
    switch (mode) {
    case 0: // SUBTLE KNIFE
        for (int i = 0; i < 30; ++i)
            add(0.30f + 0.006f * (float) i, 0.45f, 0.03f, 0.006f);
        break;
    case 1: // LASER
        for (int i = 0; i < 30; ++i)
            add(0.30f + 0.002f * (float) i, 0.45f, 0.012f, 0.0025f);
        break;
    case 2: // REDUCER
    case 3: // OVERSEAM
        add(0.40f, 0.45f, 0.05f, 0.05f);
        break;
    default: // VOLUTE
        for (int i = 0; i < 10; ++i)
            add(0.30f + 0.01f * (float) i, 0.45f, 56.0f / 960.0f, 56.0f / 385.0f);
        break;
    }
    return s;
}

int applyStroke(int session, const Stroke& stroke)
{
    const std::vector<int> modes((size_t) stroke.count(), stroke.mode);
    return tessarine_engine_apply_cqt_spectral_session_stroke(session, stroke.points.data(), modes.data(), stroke.count());
}

// The page's images after opening and after each stroke.
void readImages(int session)
{
    std::vector<float> image(960 * 385);
    tessarine_engine_get_cqt_spectral_session_image(session, image.data(), 960, 384);
    tessarine_engine_get_cqt_spectral_session_image(session, image.data(), 960, 385);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

double worst(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

JackSampleCapture* gCapture = nullptr;
bool gEngineReady = false;

struct Loop {
    bool ready = false;
    std::string error;
    int session = 0;
    JackSampleCapture* capture = gCapture;
    Loop()
    {
        if (!gEngineReady) {
            error = "no output device";
            return;
        }
        if (!capture->error().empty()) {
            error = capture->error();
            return;
        }
        int source = 0;
        {
            std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
            source = gAudioEngine.insertCachedSampleLocked(spectral_bench::toneInNoise(kLoopFrames), kRate, "bench-loop");
        }
        int working = 0;
        float duration = 0;
        session = tessarine_engine_begin_cqt_spectral_session(source, &working, &duration);
        readImages(session);
        if (session < 1 || tessarine_engine_play_cached_with_processing(working, kPageStageSettings, 100.0f, 1) != 0) {
            error = "the preview did not start";
            return;
        }
        ready = true;
        sleepMs(300);
    }
};

Loop& loop()
{
    static Loop l;
    return l;
}

struct OutputGap {
    double silenceMs = 0.0; // longest quiet run that ended after the command
    double heardMs = 0.0;   // command start to the first sample of the changed sound
};

// Frames of the device's clock from the take's start to `position`: the take
// leaves out the cycles this client missed.
int64_t framesTo(const JackSampleCapture::Take& take, size_t position)
{
    int64_t frames = (int64_t) position;
    for (const auto& [at, count] : take.missed)
        if (at <= position)
            frames += count;
    return frames;
}

// The gap a command made in a take that starts `lead` frames before it:
// silence is the longest quiet run (read as the device tests read it) of at
// least `minimumQuiet` frames that ends after the command's start; the changed
// sound is heard from the end of that run, or, when nothing went quiet, from
// the command's return (`commandFrames` after its start).
std::optional<OutputGap> measureGap(const JackSampleCapture::Take& take, int64_t lead, int64_t commandFrames,
                                    double rate, int64_t minimumQuiet = 64)
{
    if (take.left.empty() || !(rate > 0.0) || framesTo(take, take.left.size()) < lead + commandFrames)
        return std::nullopt;
    std::optional<QuietRun> longest;
    for (const QuietRun& run : quietRuns(take))
        if (run.frames >= minimumQuiet && framesTo(take, run.end) >= lead && (!longest || run.frames > longest->frames))
            longest = run;
    const auto ms = [&](int64_t frames) { return 1000.0 * (double) frames / rate; };
    if (longest)
        return OutputGap{ms(longest->frames), ms(framesTo(take, longest->end) - lead)};
    return OutputGap{0.0, ms(commandFrames)};
}

struct Heard {
    std::vector<double> silence, heard, command;
    bool failed = false;
    void add(const std::optional<OutputGap>& gap, double commandMs)
    {
        if (!gap) {
            failed = true;
            return;
        }
        silence.push_back(gap->silenceMs);
        heard.push_back(gap->heardMs);
        command.push_back(commandMs);
    }
};

// Runs one command on the looping preview and measures what the output did.
template <typename Command>
void hearOne(Loop& l, Heard& into, Command&& command)
{
    const jack_nframes_t start = l.capture->now();
    const auto began = std::chrono::steady_clock::now();
    command();
    const double commandMs = msSince(began);
    const jack_nframes_t end = l.capture->now();
    sleepMs(80);
    constexpr jack_nframes_t lead = 512;
    into.add(measureGap(l.capture->since(start - lead), lead, (int32_t) (end - start), l.capture->rate()), commandMs);
}

// A command and the page's image reads after it, each heard on its own.
template <typename Command>
void hear(Loop& l, Heard& into, Heard& images, Command&& command)
{
    hearOne(l, into, command);
    hearOne(l, images, [&] { readImages(l.session); });
}

// The sample as the tray loads it: from a file.
int cacheFromFile(const juce::AudioBuffer<float>& audio)
{
    const juce::File file = juce::File::createTempFile(".wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(file.createOutputStream().release(), kRate, 2, 24, {}, 0));
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
            return 0;
    }
    const int id = tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
    file.deleteFile();
    return id;
}

// The stage opens (session and both images, as the page does) as soon as the
// sample is loaded, and the first stroke follows at once.
void BM_FirstStrokeAfterOpening(benchmark::State& state)
{
    if (!gEngineReady) {
        state.SkipWithError("no output device");
        return;
    }
    const int source = cacheFromFile(*spectral_bench::toneInNoise(kFirstStrokeFrames));
    if (source < 1) {
        state.SkipWithError("the sample did not load");
        return;
    }
    const Stroke laser = strokeFor(1);
    double open = 0, first = 0, later = 0;
    for (auto _ : state) {
        const auto opening = std::chrono::steady_clock::now();
        int working = 0;
        float duration = 0;
        const int session = tessarine_engine_begin_cqt_spectral_session(source, &working, &duration);
        readImages(session);
        open = msSince(opening);
        auto started = std::chrono::steady_clock::now();
        applyStroke(session, laser);
        first = msSince(started);
        tessarine_engine_undo_cqt_spectral_session(session);
        started = std::chrono::steady_clock::now();
        applyStroke(session, laser);
        later = msSince(started);
        tessarine_engine_end_cqt_spectral_session(session);
    }
    state.counters["open_ms"] = open;
    state.counters["first_ms"] = first;
    state.counters["later_ms"] = later;
    state.counters["x_later"] = later > 0 ? first / later : 0.0;
}
BENCHMARK(BM_FirstStrokeAfterOpening)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StrokeGap(benchmark::State& state)
{
    auto& l = loop();
    if (!l.ready) {
        state.SkipWithError(l.error.c_str());
        return;
    }
    const Stroke stroke = strokeFor((int) state.range(0));
    Heard strokes, undos, images;
    for (auto _ : state) {
        for (int i = 0; i < kStrokes; ++i) {
            hear(l, strokes, images, [&] { applyStroke(l.session, stroke); });
            hear(l, undos, images, [&] { tessarine_engine_undo_cqt_spectral_session(l.session); });
        }
    }
    if (strokes.failed || undos.failed || images.failed) {
        state.SkipWithError("the capture missed a stroke");
        return;
    }
    state.counters["silence_med_ms"] = median(strokes.silence);
    state.counters["silence_max_ms"] = worst(strokes.silence);
    state.counters["heard_med_ms"] = median(strokes.heard);
    state.counters["heard_max_ms"] = worst(strokes.heard);
    state.counters["command_med_ms"] = median(strokes.command);
    state.counters["x_command"] = median(strokes.heard) / std::max(median(strokes.command), 1e-3);
    state.counters["undo_silence_max_ms"] = worst(undos.silence);
    state.counters["undo_heard_med_ms"] = median(undos.heard);
    state.counters["undo_command_med_ms"] = median(undos.command);
    state.counters["image_silence_max_ms"] = worst(images.silence);
    state.counters["image_command_med_ms"] = median(images.command);
}
// 0 SUBTLE KNIFE (STFT precision); 1 LASER, 2 REDUCER, 3 OVERSEAM, 4 VOLUTE (constant-Q precision).
BENCHMARK(BM_StrokeGap)->ArgName("tool")->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// Takes "--load N" out of the arguments; 0 when absent.
int takeLoadOption(int& argc, char** argv)
{
    int threads = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--load") != 0 || i + 1 >= argc)
            continue;
        threads = std::max(0, std::atoi(argv[i + 1]));
        std::copy(argv + i + 2, argv + argc, argv + i);
        argc -= 2;
        break;
    }
    return threads;
}

int main(int argc, char** argv)
{
    const int loadThreads = takeLoadOption(argc, argv);
    std::fprintf(stderr, "busy ordinary threads beside the engine: %d\n", loadThreads);
    JackSampleCapture capture;
    gCapture = &capture;
    gEngineReady = tessarine_engine_init() == 0;
    if (gEngineReady)
        capture.listen();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tessarine::testing::BusyThreads load(loadThreads);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
