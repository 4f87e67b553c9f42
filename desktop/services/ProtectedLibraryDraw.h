// One authenticated draw from the maker's protected library: the audio of a
// random sample for an artist and a category, with the sample's library id
// and source name from the answer head. Shared by every library draw.
//   auto drawn = drawProtectedLibraryAudio(artist, category, token, onHead);  // audio, DrawDropped or message
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "AccessToken.h"
#include "platform/AudioBytes.h"

namespace tessarine::services {

inline constexpr const char* kProtectedDrawPath = "/desktop-api/api/library/draw-audio-nginx-auth";
inline constexpr std::size_t kProtectedAudioLimit = 64u << 20;  // inclusive

// What the answer head says about the drawn sample; either may be absent.
struct ProtectedDrawHead {
    std::optional<std::int64_t> sampleId;
    std::optional<std::string> sourceName;  // file-name component only
};

struct ProtectedLibraryAudio {
    std::optional<std::int64_t> sampleId;
    platform::AudioBytes audio;  // 1 byte to 64 MiB
    std::optional<std::string> sourceName;
};

// The head check declined the answer; its body was never read.
struct DrawDropped {};

// Called once a 2xx head has arrived, before any of its body is read;
// false drops the answer unread. Must not throw.
using ProtectedHeadCheck = std::function<bool(const ProtectedDrawHead&)>;

using ProtectedDrawOutcome = std::variant<ProtectedLibraryAudio, DrawDropped, std::string>;

// One request on a client of its own (connect 10 s, 45 s per wait); every
// failure is the draw's message. Blocking.
ProtectedDrawOutcome drawProtectedLibraryAudio(std::string_view artist, std::string_view category,
                                               const AccessToken& token, const ProtectedHeadCheck& onHead = {});

}  // namespace tessarine::services
