/*
 * Declares what the MY SAMPLES commands answer with: a root's folders with their WAV files, or the
 * details of one sample, each with a to_wire overload for its JSON.
 */
#pragma once

#include "Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::storage {

struct MySamplesFolder {
    std::string name;
    // Uses '/' between parts; name is the same path with spaced slashes, so "drums/kick" gives
    // "drums / kick".
    std::string relativePath;
    // Sorted paths that include the root.
    std::vector<std::string> files;
};

struct MySampleInfo {
    std::string category;
    std::string region;
    std::string name;
    std::string url;
    std::uint32_t sampleRate = 0;
    std::uint64_t frames = 0;
    double durationMs = 0.0;
    std::vector<float> waveform; // 256 points
};

inline constexpr std::size_t kMySampleWaveformPoints = 256;

Result<std::vector<MySamplesFolder>> scan_my_samples_root(std::string_view rootPath);
Result<MySampleInfo> inspect_my_sample(std::string_view inputPath, std::string_view folder, std::string_view region);

nlohmann::ordered_json to_wire(const MySamplesFolder& folder);
nlohmann::ordered_json to_wire(const MySampleInfo& info);

// A 32-bit float as the JSON number of its shortest decimal form.
double shortest_float_value(float value);

} // namespace tessarine::storage
