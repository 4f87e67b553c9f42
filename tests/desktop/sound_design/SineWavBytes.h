/*
 * Builds a whole WAV file in memory, header then samples, writing each number low byte first as
 * the format requires.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace tessarine::testing_support {

// A 16-bit mono 48 kHz sine as WAV bytes.
inline std::vector<uint8_t> sineWav(int frames) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back((uint8_t) (v >> (8 * i)));
    };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The size field counts what follows it: 36 header bytes plus two per frame, so 100 frames
    // give 236.
    put(36 + frames * 2, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4), put(1, 2), put(1, 2), put(48000, 4), put(96000, 4), put(2, 2), put(16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(frames * 2, 4);
    for (int i = 0; i < frames; ++i) put((uint16_t) (int16_t) std::lround(12000 * std::sin(0.05 * i)), 2);
    return out;
}

}  // namespace tessarine::testing_support
