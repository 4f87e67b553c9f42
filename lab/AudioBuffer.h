#pragma once

#include <cstddef>
#include <vector>

namespace tessarine::calix {

// Planar float audio: one vector per channel, all of the same length.
struct AudioBuffer {
    std::vector<std::vector<float>> channels;
    int sampleRate = 0;

    size_t channelCount() const { return channels.size(); }
    size_t frameCount() const { return channels.empty() ? 0 : channels.front().size(); }
};

} // namespace tessarine::calix
