#pragma once

#include <complex>
#include <cstddef>
#include <vector>

// The short-time Fourier transform of the forge and the morph: 1024 points,
// hop 256, periodic Hann window, centred frames (frame m is centred on sample
// m * 256, zeros beyond both ends), so a signal of L samples has
// 1 + floor(L / 256) frames.
namespace tessarine::calix {

inline constexpr size_t kStftSize = 1024;
inline constexpr size_t kStftHop = 256;
inline constexpr size_t kStftBins = kStftSize / 2 + 1;

struct Spectrogram {
    size_t frames = 0;
    std::vector<std::complex<float>> values; // frame-major, kStftBins per frame

    std::complex<float>* frame(size_t m) { return values.data() + m * kStftBins; }
    const std::complex<float>* frame(size_t m) const { return values.data() + m * kStftBins; }
};

size_t stftFrameCount(size_t length);

Spectrogram stftForward(const float* signal, size_t length);

// Windowed overlap-add divided by the summed squared window, `length` samples.
std::vector<float> stftInverse(const Spectrogram& spectrogram, size_t length);

} // namespace tessarine::calix
