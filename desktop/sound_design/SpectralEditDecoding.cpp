/*
 * Turns brush edits from JSON into the flat float and int arrays of SpectralEditArrays.
 * decodeSpectralEdit checks only the shape and types of one value; ranges, tool names and list
 * length are left to convertSpectralEdits, which looks each tool up through spectralToolCode.
 */
#include "SpectralEditDecoding.h"

#include <algorithm>
#include <cmath>

namespace tessarine::sound_design {

namespace {

bool readNumber(const platform::Json& value, float& out) {
    if (!value.is_number()) return false;
    out = static_cast<float>(value.get<double>());
    return true;
}

// Raises a value below lo to lo and lowers one above 1 to 1.
float clampTo(float value, float lo) { return std::min(std::max(value, lo), 1.0f); }

}  // namespace

std::optional<NativeSpectralEdit> decodeSpectralEdit(const platform::Json& value) {
    NativeSpectralEdit edit;
    // Both JSON forms fill the fields through this order, so kKeys and the array positions must
    // stay in step with it.
    float* fields[5] = {&edit.x, &edit.y, &edit.radiusX, &edit.radiusY, &edit.strength};
    if (value.is_array()) {
        if (value.size() != 6 || !value[5].is_string()) return std::nullopt;
        for (int i = 0; i < 5; ++i)
            if (!readNumber(value[static_cast<std::size_t>(i)], *fields[i])) return std::nullopt;
        edit.tool = value[5].get<std::string>();
        return edit;
    }
    if (!value.is_object()) return std::nullopt;
    static const char* const kKeys[5] = {"x", "y", "radiusX", "radiusY", "strength"};
    for (int i = 0; i < 5; ++i) {
        auto it = value.find(kKeys[i]);
        if (it == value.end() || !readNumber(*it, *fields[i])) return std::nullopt;
    }
    auto tool = value.find("tool");
    if (tool == value.end() || !tool->is_string()) return std::nullopt;
    edit.tool = tool->get<std::string>();
    return edit;
}


std::optional<int> spectralToolCode(const std::string& tool) {
    // The position is the code: "erase" gives 0 and "blackhole" gives 4. Matching is exact, case
    // included.
    static const char* const kTools[5] = {"erase", "laser", "reduce", "harmonic", "blackhole"};
    for (int code = 0; code < 5; ++code)
        if (tool == kTools[code]) return code;
    return std::nullopt;
}

std::optional<std::string> convertSpectralEdits(const std::vector<NativeSpectralEdit>& edits, SpectralEditArrays& out) {
    if (edits.empty()) return std::string("No spectral edits were supplied");
    if (edits.size() > kMaxSpectralEdits) return std::string("This spectral gesture contains too many edit points");
    // Filled locally and moved out at the end, so an unknown tool halfway through leaves the
    // caller's arrays untouched.
    SpectralEditArrays arrays;
    arrays.points.reserve(edits.size() * 5);
    arrays.modes.reserve(edits.size());
    for (const NativeSpectralEdit& edit : edits) {
        const std::optional<int> code = spectralToolCode(edit.tool);
        if (!code) return "Unsupported spectral tool: " + edit.tool;
        // Out-of-range values are pulled in, not refused: x 1.4 becomes 1, and a radius of 0
        // becomes 0.0005, so it never reaches zero.
        arrays.points.insert(arrays.points.end(), {clampTo(edit.x, 0.0f), clampTo(edit.y, 0.0f),
                                                   clampTo(edit.radiusX, 0.0005f), clampTo(edit.radiusY, 0.0005f),
                                                   clampTo(edit.strength, 0.0f)});
        arrays.modes.push_back(*code);
    }
    out = std::move(arrays);
    return std::nullopt;
}

}  // namespace tessarine::sound_design
