#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

// A constant-Q transform on a fixed hop, for morphing stretches of a few
// hundred milliseconds frame by frame.
//
// Bands are centred at minFrequency * 2^(k / binsPerOctave). Their windows
// split the spectrum at the geometric midpoints between centres with
// sine-squared crossovers, squared windows summing to one, so the transform
// is a tight frame: an unchanged set resynthesises the signal exactly within
// the covered range, and the edges below the first and above the last centre
// fade out. Each band's coefficients are its analytic band signal sampled on
// the hop; a band too wide for the hop at this rate (only at low rates) is
// sampled on a hop halved until it fits. The signal is zero-padded on both
// sides by the reach of the lowest band's kernel, so coefficients exist
// before its start and after its end; their times are given relative to
// sample 0 of the signal and every hop-aligned time is a coefficient time.
namespace tessarine::calix {

class FixedHopConstantQ {
public:
    // Throws std::invalid_argument for settings that give no usable band.
    FixedHopConstantQ(double rate, double minFrequency, int binsPerOctave, int bins, int hop, size_t length);

    struct Coefficients {
        std::vector<std::vector<std::complex<float>>> bands;
    };

    Coefficients analyse(const float* signal) const;
    // `length` samples.
    std::vector<float> synthesise(const Coefficients& coefficients) const;

    int bands() const { return static_cast<int>(layout_.size()); }
    double bandFrequency(int band) const { return layout_[static_cast<size_t>(band)].centre; }
    // Samples between coefficient m and m + 1 of the band.
    int bandHop(int band) const { return layout_[static_cast<size_t>(band)].hop; }
    // Time of coefficient m of the band, in samples from the signal's start.
    int64_t coefficientTime(int band, size_t m) const
    {
        return static_cast<int64_t>(m) * layout_[static_cast<size_t>(band)].hop - static_cast<int64_t>(padding_);
    }

private:
    struct Band {
        double centre = 0.0;
        int hop = 0;
        size_t count = 0;    // coefficients: transform length / hop
        size_t firstBin = 0; // of the window
        std::vector<float> window;
    };

    size_t length_ = 0;
    size_t padding_ = 0;
    size_t transform_ = 0;
    std::vector<Band> layout_;
};

} // namespace tessarine::calix
