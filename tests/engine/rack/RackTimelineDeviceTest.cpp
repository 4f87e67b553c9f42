// The live rack's timeline follows what the device plays. The resampler
// gives the sound to the rack some frames after the transport starts (84 for
// a file at the device's rate, 502 for one at 8 kHz): a rack whose timeline
// ended with the transport's would leave the sound's last frames unprocessed.
// Non-looping previews of noise through a 20 Hz low-pass on the JACK dummy
// device, recorded by a second JACK client of this process, against the
// offline render of the same settings.
#include "RackDeviceTestSupport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace racktest;

namespace {

constexpr const char* kLowPass = R"({"deEssEnabled":true,"filterMode":"LP","filterFreq":20})";

// The energy above about 1 kHz (a one-pole high-pass at the signal's own
// rate), in milliseconds' worth of `reference` power.
double highBandMilliseconds(const float* x, size_t count, double rate, double referencePower = 1.0)
{
    const double c = std::exp(-2.0 * juce::MathConstants<double>::pi * 1000.0 / rate);
    double low = 0.0, energy = 0.0;
    for (size_t i = 0; i < count; ++i) {
        low += (x[i] - low) * (1.0 - c);
        energy += (x[i] - low) * (x[i] - low);
    }
    return energy / referencePower / rate * 1000.0;
}

double decibels(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-30)); }

} // namespace

TEST_F(RackAtTheDevice, ANonLoopingFilteredPreviewIsFilteredToItsLastFrameAtEveryFileRate)
{
    for (const double fileRate : {kDeviceRate, 8000.0}) {
        SCOPED_TRACE(fileRate);
        const int frames = (int) fileRate; // 1 s
        auto noise = std::make_unique<juce::AudioBuffer<float>>(2, frames);
        fillNoise(*noise, 0.3f);
        // The dry noise's high band, as power per frame, for the scale.
        const double dryPower = highBandMilliseconds(noise->getReadPointer(0), (size_t) frames, fileRate) * fileRate
                                / 1000.0 / frames;
        juce::AudioBuffer<float> offline;
        offline.makeCopyOf(*noise);
        ASSERT_TRUE(TessarineProcessingRackSource::renderOffline(offline, fileRate, kLowPass));
        const double rendered
            = highBandMilliseconds(offline.getReadPointer(0), (size_t) offline.getNumSamples(), fileRate, dryPower);
        int id = 0;
        {
            std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
            id = gAudioEngine.insertCachedSampleLocked(std::move(noise), fileRate, "rack timeline test");
        }

        const int64_t overruns = capture.overruns();
        const jack_nframes_t from = capture.now();
        ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, kLowPass, 100.0f, 0), 0);
        const auto wanted = (size_t) (1.5 * kDeviceRate); // the sound, its delays and silence after it
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        JackSampleCapture::Take take;
        while ((take = capture.since(from)).left.size() < wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tessarine_engine_stop();
        ASSERT_GE(take.left.size(), wanted) << "the device stopped running";
        const double live = highBandMilliseconds(take.left.data(), take.left.size(), kDeviceRate, dryPower);
        std::printf("%.0f Hz file: high band %.4f ms of the dry noise's live (%.1f dB over 1 s), %.4f ms offline%s\n",
                    fileRate, live, decibels(live / 1000.0), rendered,
                    capture.overruns() != overruns ? " (the server over-ran)" : "");
        // Unprocessed frames at the end carried about 0.4 ms (48 kHz) and
        // 1.6 ms (8 kHz) of the dry high band.
        EXPECT_LT(live, 0.02) << "the sound's end passed the rack unprocessed";
        EXPECT_LT(live, 10.0 * rendered + 0.005) << "heard less filtered than the offline render";
    }
}
