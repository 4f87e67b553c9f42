// What is heard of a processed preview stays processed when something
// replaces it, restarts it or stops it, and when a spectral refresh swaps its
// sample: noise through a 20 Hz low-pass on the JACK dummy device, recorded by
// a second JACK client of this process. Above 2 kHz the filtered noise sits
// some 70 dB under the dry noise; a few milliseconds of dry sound (a fade the
// rack does not process, a sound's end past the rack's timeline) stand out
// by tens of decibels.
#include "RackDeviceTestSupport.h"
#include "support/SanitizedBuild.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

using namespace racktest;
using tessarine::testing::kSanitizedBuild;

namespace {

constexpr const char* kLowPass = R"({"deEssEnabled":true,"filterMode":"LP","filterFreq":20})";

std::string refreshSettings(int playingId)
{
    return R"({"deEssEnabled":true,"filterMode":"LP","filterFreq":20,"spectroPreviewRefreshCacheId":)"
           + std::to_string(playingId) + "}";
}

class RackHandOverAtTheDevice : public RackAtTheDevice {
protected:
    int cacheNoise(double rate, double seconds)
    {
        auto noise = std::make_unique<juce::AudioBuffer<float>>(2, (int) std::lround(rate * seconds));
        fillNoise(*noise, 0.3f);
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        return gAudioEngine.insertCachedSampleLocked(std::move(noise), rate, "rack hand-over test");
    }

    // Waits until `frames` frames from `from` on are recorded; empty when
    // the device stopped running.
    JackSampleCapture::Take recorded(jack_nframes_t from, size_t frames)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        JackSampleCapture::Take take;
        while ((take = capture.since(from)).left.size() < frames && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(take.left.size(), frames) << "the device stopped running";
        return take.left.size() < frames ? JackSampleCapture::Take{} : take;
    }

    // The loudest high band up to the last sound above -80 dBFS, from `from`
    // on: past the sound's reach the rack leaves the silence untouched, which
    // cuts the low-pass's own fading output about 100 times down.
    static size_t lastSound(const JackSampleCapture::Take& take)
    {
        const auto sounding
            = std::find_if(take.left.rbegin(), take.left.rend(), [](float v) { return std::abs(v) > 1e-4f; });
        return (size_t) (take.left.rend() - sounding);
    }

    // The 50 ms up to the last sound were recorded whole.
    static bool endIsClean(const JackSampleCapture::Take& take)
    {
        const size_t end = lastSound(take);
        const auto span = (size_t) (0.05 * kDeviceRate);
        return end > span && take.clean(end - span, end);
    }

    // `beforeEnd`: how far before that last sound the loudest millisecond starts.
    static double highBandToTheEnd(const JackSampleCapture::Take& take, size_t from, double* beforeEnd = nullptr)
    {
        const size_t end = lastSound(take);
        size_t at = end;
        const double loudest = loudestHighBand(take.left.data(), end, kDeviceRate, &take, std::min(from, end), &at);
        if (beforeEnd != nullptr)
            *beforeEnd = (double) (end - std::min(at, end)) / kDeviceRate;
        return loudest;
    }
};

} // namespace

// A looping filtered preview, then a call that replaces it (by silence),
// restarts it or stops it: from the call on, through the fade and the new
// start, the high band stays at the filtered level. The fade of the old sound
// used to be heard dry, and the stop's ramp ended in a dry blip.
TEST_F(RackHandOverAtTheDevice, AReplaceARestartAndAStopOfAFilteredLoopAreHeardFiltered)
{
    int silence = 0;
    {
        auto quiet = std::make_unique<juce::AudioBuffer<float>>(2, 4800);
        quiet->clear();
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        silence = gAudioEngine.insertCachedSampleLocked(std::move(quiet), kDeviceRate, "rack hand-over silence");
    }
    struct Action {
        const char* name;
        std::function<void(int id)> call;
    } const actions[] = {
        {"replace", [&](int) { EXPECT_EQ(tessarine_engine_play_cached(silence, 0.0f, 100.0f), 0); }},
        {"restart", [](int id) { EXPECT_EQ(tessarine_engine_play_cached_with_processing(id, kLowPass, 100.0f, 1), 0); }},
        {"stop", [](int) { EXPECT_EQ(tessarine_engine_stop(), 0); }},
    };
    const auto settled = (size_t) (0.2 * kDeviceRate);
    const auto after = (size_t) (0.25 * kDeviceRate);
    for (const double fileRate : {kDeviceRate, 8000.0}) {
        const int id = cacheNoise(fileRate, 2.0);
        ASSERT_GT(id, 0);
        for (const Action& action : actions) {
            SCOPED_TRACE(std::string(action.name) + ", " + std::to_string((int) fileRate) + " Hz file");
            // A late engine cycle (the server over-ran) is a jump in the
            // recording that the take's bookkeeping does not see: such a take
            // that misses the bound is taken again, while takes are left.
            constexpr int kTakes = 3;
            for (int attempt = 0; attempt < kTakes; ++attempt) {
                const int64_t overruns = capture.settledOverruns();
                const jack_nframes_t from = capture.now();
                ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, kLowPass, 100.0f, 1), 0);
                if (recorded(from, (size_t) (0.5 * kDeviceRate)).left.empty())
                    return;
                const jack_nframes_t callAt = capture.now();
                action.call(id);
                const auto call = (size_t) (jack_nframes_t) (callAt - from);
                const auto take = recorded(from, call + after);
                tessarine_engine_stop();
                if (take.left.empty())
                    return;
                // The fade and the new start must be in the recording, not in a gap of it.
                const bool whole = take.clean(call, call + (size_t) (0.05 * kDeviceRate));
                if (!whole && attempt + 1 < kTakes)
                    continue;
                EXPECT_TRUE(whole) << "every recording missed frames just after the call";
                const double filtered = loudestHighBand(take.left.data(), call, kDeviceRate, &take, settled);
                const double heard = loudestHighBand(take.left.data(), call + after, kDeviceRate, &take, call);
                const bool overran = capture.settledOverruns() != overruns;
                std::printf("%s, %.0f Hz file: the loudest ms above 2 kHz: filtered %.1f dBFS, from the call on "
                            "%.1f dBFS%s\n",
                            action.name, fileRate, decibels(filtered), decibels(heard),
                            overran ? " (the server over-ran)" : "");
                // The filtered noise sits near -85 dBFS above 2 kHz, and the
                // fade is heard; a take that over-ran may hold neither.
                const bool heardRight = filtered > 0.0 && filtered < 1e-3 && heard > 0.0;
                // A dry fade read 50 dB and more above the filtered level.
                const bool processed = heardRight && decibels(heard / filtered) < 12.0;
                // The sanitized build's device cycles run late, and a late
                // cycle the capture reads can be the engine's next one half
                // written (the dry block before the rack has run): there only
                // that the sound goes on is checked, the levels here.
                if (kSanitizedBuild) {
                    EXPECT_TRUE(heardRight) << "the filtered noise or the fade was not heard";
                    break;
                }
                if (processed || !overran || attempt + 1 == kTakes) {
                    EXPECT_TRUE(heardRight) << "the filtered noise or the fade was not heard";
                    EXPECT_TRUE(processed) << "dry sound was heard after the call";
                    break;
                }
            }
        }
    }
}

// A non-looping filtered preview refreshed half-way with a copy of the same
// length or 60 ms longer: to the sound's last frame the high band stays where
// the same preview without a refresh leaves it. The refresh used to place the
// rack's timeline at the transport's read position, the resampler's delay
// ahead of what is heard, so the sound's last frames passed unprocessed.
// Measured from 0.1 s after the refresh: a copy of another length restarts
// the timeline, and the restart's reset of the effects is heard as a click.
TEST_F(RackHandOverAtTheDevice, ASpectralRefreshKeepsTheRackOnTheSoundToItsEnd)
{
    const auto refreshAt = (size_t) (0.5 * kDeviceRate);
    for (const double fileRate : {kDeviceRate, 8000.0})
        for (const double longer : {0.0, 0.06}) {
            SCOPED_TRACE(std::to_string((int) fileRate) + " Hz file, copy " + std::to_string((int) (longer * 1000))
                         + " ms longer");
            const int old = cacheNoise(fileRate, 1.0);
            const int fresh = cacheNoise(fileRate, 1.0 + longer);
            ASSERT_GT(old, 0);
            ASSERT_GT(fresh, 0);
            const auto wanted = (size_t) ((1.4 + longer) * kDeviceRate);
            // A take that over-ran and misses the bound is taken again, as above.
            constexpr int kTakes = 3;
            for (int attempt = 0; attempt < kTakes; ++attempt) {
                // The new copy previewed alone: how filtered its end is heard.
                const int64_t overruns = capture.settledOverruns();
                jack_nframes_t from = capture.now();
                ASSERT_EQ(tessarine_engine_play_cached_with_processing(fresh, kLowPass, 100.0f, 0), 0);
                const auto plain = recorded(from, wanted);
                tessarine_engine_stop();

                from = capture.now();
                ASSERT_EQ(tessarine_engine_play_cached_with_processing(old, kLowPass, 100.0f, 0), 0);
                if (plain.left.empty() || recorded(from, refreshAt).left.empty())
                    return;
                const jack_nframes_t callAt = capture.now();
                ASSERT_EQ(tessarine_engine_play_cached_with_processing(fresh, refreshSettings(old).c_str(), 100.0f, 0),
                          0);
                const auto call = (size_t) (jack_nframes_t) (callAt - from);
                const auto refreshed = recorded(from, call + wanted - refreshAt);
                tessarine_engine_stop();
                if (refreshed.left.empty())
                    return;

                // The sound's end must be in the recordings, not in a gap of them.
                const bool whole = endIsClean(plain) && endIsClean(refreshed);
                if (!whole && attempt + 1 < kTakes)
                    continue;
                EXPECT_TRUE(whole) << "every recording missed frames at the sound's end";
                const double reference = highBandToTheEnd(plain, refreshAt + (size_t) (0.1 * kDeviceRate));
                double beforeEnd = 0.0;
                const double heard = highBandToTheEnd(refreshed, call + (size_t) (0.1 * kDeviceRate), &beforeEnd);
                const bool overran = capture.settledOverruns() != overruns;
                std::printf("%.0f Hz file, copy %.0f ms longer: the loudest ms above 2 kHz to the end: without a "
                            "refresh %.1f dBFS, refreshed %.1f dBFS (%.1f ms before the end)%s\n",
                            fileRate, longer * 1000.0, decibels(reference), decibels(heard), beforeEnd * 1000.0,
                            overran ? " (the server over-ran)" : "");
                ASSERT_GT(reference, 0.0);
                const bool filtered = decibels(heard / reference) < 12.0;
                if (filtered || !overran || attempt + 1 == kTakes) {
                    EXPECT_TRUE(filtered) << "the sound's end passed the rack unprocessed";
                    break;
                }
            }
        }
}

// A filtered preview after the forge's live pitch went an octave down: the
// sample plays for twice its length, and the rack processes it to its end.
// The rack's timeline used to be counted at the sample's own speed, so the
// second half of what was heard passed the rack dry (-18 dBFS above 2 kHz
// against the filtered -85 dBFS).
TEST_F(RackHandOverAtTheDevice, AFilteredPreviewAtALowerLivePitchIsFilteredToItsEnd)
{
    const int id = cacheNoise(kDeviceRate, 1.0);
    ASSERT_GT(id, 0);
    ASSERT_EQ(tessarine_engine_set_kilnworth_main_preview_pitch(-12.0f), 0);
    constexpr int kTakes = 3;
    for (int attempt = 0; attempt < kTakes; ++attempt) {
        const int64_t overruns = capture.settledOverruns();
        const jack_nframes_t from = capture.now();
        ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, kLowPass, 100.0f, 0), 0);
        const auto take = recorded(from, (size_t) (2.3 * kDeviceRate));
        tessarine_engine_stop();
        if (take.left.empty())
            break;
        const double early = loudestHighBand(take.left.data(), (size_t) (1.0 * kDeviceRate), kDeviceRate, &take,
                                             (size_t) (0.2 * kDeviceRate));
        const double late = highBandToTheEnd(take, (size_t) (1.2 * kDeviceRate));
        const size_t end = lastSound(take);
        const bool overran = capture.settledOverruns() != overruns;
        std::printf("live pitch -12: the loudest ms above 2 kHz: 0.2-1 s %.1f dBFS, 1.2 s to the end (%.2f s) "
                    "%.1f dBFS%s\n",
                    decibels(early), (double) end / kDeviceRate, decibels(late), overran ? " (the server over-ran)" : "");
        const bool heardLong = end > (size_t) (1.9 * kDeviceRate);
        const bool filtered = early > 0.0 && early < 1e-3 && decibels(late / early) < 12.0;
        if ((heardLong && filtered) || !overran || attempt + 1 == kTakes) {
            EXPECT_TRUE(heardLong) << "the sample did not play at half speed";
            EXPECT_TRUE(filtered) << "the end of what was heard passed the rack unprocessed";
            break;
        }
    }
    tessarine_engine_set_kilnworth_main_preview_pitch(0.0f);
}

// A start at volume 0 right after a sound at volume 100 is silent from its
// first frame, played plainly and through the rack. The transport used to
// ramp from the last sound's gain over the new start's first block (a
// -12 dBFS burst of the new sound).
TEST_F(RackHandOverAtTheDevice, AStartBeginsAtItsOwnVolume)
{
    int silence = 0;
    {
        auto quiet = std::make_unique<juce::AudioBuffer<float>>(2, (int) kDeviceRate);
        quiet->clear();
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        silence = gAudioEngine.insertCachedSampleLocked(std::move(quiet), kDeviceRate, "rack volume silence");
    }
    const int noise = cacheNoise(kDeviceRate, 1.0);
    ASSERT_GT(silence, 0);
    ASSERT_GT(noise, 0);
    struct Start {
        const char* name;
        std::function<int(int id, float volume)> call;
    } const starts[] = {
        {"plain", [](int id, float volume) { return tessarine_engine_play_cached(id, 0.0f, volume); }},
        {"through the rack",
         [](int id, float volume) { return tessarine_engine_play_cached_with_processing(id, "{}", volume, 0); }},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        const jack_nframes_t from = capture.now();
        ASSERT_EQ(start.call(silence, 100.0f), 0);
        if (recorded(from, (size_t) (0.2 * kDeviceRate)).left.empty())
            return;
        ASSERT_EQ(start.call(noise, 0.0f), 0);
        const auto take = recorded(from, (size_t) (0.6 * kDeviceRate));
        tessarine_engine_stop();
        if (take.left.empty())
            return;
        float loudest = 0.0f;
        for (size_t i = 0; i < take.left.size(); ++i)
            loudest = std::max({loudest, std::abs(take.left[i]), std::abs(take.right[i])});
        std::printf("%s: the loudest sample of a start at volume 0 after one at 100: %.1f dBFS\n", start.name,
                    decibels(loudest));
        EXPECT_LT(loudest, 1e-5f) << "the start at volume 0 was heard";
    }
}
