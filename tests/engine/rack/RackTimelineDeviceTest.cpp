// The live rack's timeline follows what the device plays. The resampler
// gives the sound to the rack some frames after the transport starts (84 for
// a file at the device's rate, 502 for one at 8 kHz): a rack whose timeline
// ended with the transport's would leave the sound's last frames unprocessed.
// Non-looping previews of noise through a 20 Hz low-pass on the JACK dummy
// device, recorded by a second JACK client of this process, against the
// offline render of the same settings.
#include "RackDeviceTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace racktest;

namespace {

constexpr const char* kLowPass = R"({"deEssEnabled":true,"filterMode":"LP","filterFreq":20})";
class RackTimelineAtTheDevice : public RackAtTheDevice {
protected:
    // The loudest millisecond above 2 kHz of one play of `id` (through the
    // rack when `json` is given, else dry), 0 when the device stalled. A take
    // whose recording begins inside the sound (the server skipped the
    // recording client's first cycles) is taken again, and so is one during
    // which the server over-ran, while takes are left.
    double heardHighBand(int id, const char* json)
    {
        constexpr int kTakes = 6;
        for (int attempt = 0; attempt < kTakes; ++attempt) {
            const int64_t overruns = capture.settledOverruns();
            const auto take = record(id, json);
            if (take.left.empty())
                return 0.0;
            if (std::abs(take.left.front()) > 1e-4f)
                continue;
            if (capture.settledOverruns() != overruns && attempt + 1 < kTakes)
                continue;
            // Up to the last sound above -80 dBFS: past the sound's reach the
            // rack leaves the silence untouched, which cuts the low-pass's own
            // fading output about 100 times down.
            const auto sounding
                = std::find_if(take.left.rbegin(), take.left.rend(), [](float v) { return std::abs(v) > 1e-4f; });
            return loudestHighBand(take.left.data(), (size_t) (take.left.rend() - sounding), kDeviceRate, &take);
        }
        ADD_FAILURE() << "every recording began inside the sound";
        return 0.0;
    }

    // The sound, its delays and silence after it; empty when the device stalled.
    JackSampleCapture::Take record(int id, const char* json)
    {
        const int64_t overruns = capture.settledOverruns();
        const jack_nframes_t from = capture.now();
        const int started = json != nullptr ? tessarine_engine_play_cached_with_processing(id, json, 100.0f, 0)
                                            : tessarine_engine_play_cached(id, 0.0f, 100.0f);
        EXPECT_EQ(started, 0);
        const auto wanted = (size_t) (1.5 * kDeviceRate);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        JackSampleCapture::Take take;
        while ((take = capture.since(from)).left.size() < wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tessarine_engine_stop();
        overran = overran || capture.settledOverruns() != overruns;
        EXPECT_GE(take.left.size(), wanted) << "the device stopped running";
        return take.left.size() < wanted ? JackSampleCapture::Take{} : take;
    }

    bool overran = false;
};

} // namespace

TEST_F(RackTimelineAtTheDevice, ANonLoopingFilteredPreviewIsFilteredToItsLastFrameAtEveryFileRate)
{
    for (const double fileRate : {kDeviceRate, 8000.0}) {
        SCOPED_TRACE(fileRate);
        const int frames = (int) fileRate; // 1 s
        auto noise = std::make_unique<juce::AudioBuffer<float>>(2, frames);
        fillNoise(*noise, 0.3f);
        const double dry = loudestHighBand(noise->getReadPointer(0), (size_t) frames, fileRate);
        juce::AudioBuffer<float> offline;
        offline.makeCopyOf(*noise);
        ASSERT_TRUE(TessarineProcessingRackSource::renderOffline(offline, fileRate, kLowPass));
        const double rendered = decibels(loudestHighBand(offline.getReadPointer(0), (size_t) offline.getNumSamples(), fileRate) / dry);
        int id = 0;
        {
            std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
            id = gAudioEngine.insertCachedSampleLocked(std::move(noise), fileRate, "rack timeline test");
        }
        overran = false;
        const double heardDry = heardHighBand(id, nullptr);
        ASSERT_GT(heardDry, 0.0);
        const double live = decibels(heardHighBand(id, kLowPass) / heardDry);
        std::printf("%.0f Hz file: the loudest ms above 2 kHz against the dry noise's: heard %.1f dB, rendered %.1f dB%s\n",
                    fileRate, live, rendered, overran ? " (the server over-ran)" : "");
        // The sound's end unprocessed sat about 10 dB down.
        EXPECT_LT(live, -40.0) << "the sound's end passed the rack unprocessed";
        EXPECT_LT(live, std::max(rendered + 20.0, -60.0)) << "heard less filtered than rendered";
    }
}
