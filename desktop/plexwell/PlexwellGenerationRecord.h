// The editable record of a Plexwell generation: what a classic render was
// made from, one layer per drawn library source. The matrix state of the
// shell keeps them by generation id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/PlexwellStates.h"

namespace tessarine::plexwell {

struct NativePlexwellLayer {
    std::string layer;  // "bass", "kick", ..., "foley"
    std::string uri;    // library audio cache URI of the current source
    std::string source_name;
    float duration_seconds = 0.0f;
    float gain = 0.0f;  // 0..1
    std::int32_t kind = 0;
    std::optional<int> native_id;  // engine sample owned by this slot
    std::optional<std::string> pending_uri;
    std::optional<std::string> pending_source_name;
    std::optional<float> pending_duration_seconds;
    std::optional<int> pending_native_id;
    std::optional<std::string> prefetch_uri;
    std::optional<std::string> prefetch_source_name;
    std::optional<float> prefetch_duration_seconds;
    std::optional<int> prefetch_native_id;
    bool changed = false;

    bool hasPending() const { return pending_uri.has_value(); }
    const std::string& effectiveUri() const { return pending_uri ? *pending_uri : uri; }
    std::optional<int> effectiveNativeId() const { return pending_uri ? pending_native_id : native_id; }
};

}  // namespace tessarine::plexwell

namespace tessarine::shell {

struct PlexwellGenerationRecord {
    std::string artist;
    std::string foley_type;
    std::string name;  // base name, without ".wav"
    std::vector<plexwell::NativePlexwellLayer> layers;
    std::uint32_t version = 1;
    float duration_seconds = 0.0f;
    bool active = false;
};

}  // namespace tessarine::shell

namespace tessarine::plexwell {

using NativePlexwellGeneration = shell::PlexwellGenerationRecord;

}  // namespace tessarine::plexwell
