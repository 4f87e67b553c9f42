// A small real WAV file as bytes, for draws whose audio the real helper decodes.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace tessarine::testing_support {

// 16-bit mono PCM: a decaying 180 Hz tone, `frames` long at 48 kHz.
inline std::string toneWav(std::uint32_t frames = 24000, double hz = 180.0) {
    auto le = [](std::string& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    const std::uint32_t rate = 48000, dataBytes = frames * 2;
    std::string wav = "RIFF";
    le(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    le(wav, 16, 4);
    le(wav, 1, 2);
    le(wav, 1, 2);
    le(wav, rate, 4);
    le(wav, rate * 2, 4);
    le(wav, 2, 2);
    le(wav, 16, 2);
    wav += "data";
    le(wav, dataBytes, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const auto sample = static_cast<std::int16_t>(20000.0 * std::exp(-6.0 * t) * std::sin(2 * M_PI * hz * t));
        le(wav, static_cast<std::uint16_t>(sample), 2);
    }
    return wav;
}

}  // namespace tessarine::testing_support
