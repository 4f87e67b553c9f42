// The brush edits of the spectral commands as the page sends them, and their
// conversion to the flat arrays the engine takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Invocation.h"

namespace tessarine::sound_design {

// One brush edit or stroke point: an object with the six keys in any order,
// or an array of six values in the order below.
struct NativeSpectralEdit {
    float x = 0.0f;
    float y = 0.0f;
    float radiusX = 0.0f;
    float radiusY = 0.0f;
    float strength = 0.0f;
    std::string tool;
};

constexpr std::size_t kMaxSpectralEdits = 20000;

// nullopt when the value is not an edit (a key missing, a wrong type, an
// array of another length).
std::optional<NativeSpectralEdit> decodeSpectralEdit(const platform::Json& value);

// The tool's engine code, or nullopt for a name that is not one of the five.
std::optional<int> spectralToolCode(const std::string& tool);

struct SpectralEditArrays {
    std::vector<float> points;  // five clamped floats per edit
    std::vector<int> modes;     // one tool code per edit
};

// The list checks and the clamping; the failure text when the list is
// empty, too long or names an unknown tool (then nothing is converted).
std::optional<std::string> convertSpectralEdits(const std::vector<NativeSpectralEdit>& edits, SpectralEditArrays& out);

}  // namespace tessarine::sound_design
