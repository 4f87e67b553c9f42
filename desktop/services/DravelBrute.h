// render_dravel_brute and remodel_dravel_brute: the maker's Dravel Brute
// bass service. Both answer where the result lies on the server; neither
// downloads audio or writes a file.
#pragma once

#include "Result.h"
#include "platform/Invocation.h"
#include "platform/TaskPools.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::services {

using storage::Result;

inline constexpr const char* kDravelRenderPath = "/api/dravel-brute/render";
inline constexpr const char* kDravelRemodelPath = "/api/dravel-brute/remodel";

struct NativeDravelRenderResult {
    std::string name;
    std::string url;
    std::vector<double> dna;
    std::optional<std::int64_t> tokenBalance;
};

struct NativeDravelRemodelResult {
    std::string name;
    std::string url;
    std::optional<std::int64_t> tokenBalance;
};

struct DravelRemodelControls {
    std::int32_t tone = 0;
    std::int32_t length = 0;
    std::int32_t character = 0;
    std::int32_t complexity = 0;
};

// Decoders of whole answer bodies; the error text for the invalid-JSON message.
Result<NativeDravelRenderResult> decodeDravelRender(std::string_view body);
Result<NativeDravelRemodelResult> decodeDravelRemodel(std::string_view body);

// The remodel body: the source as given, each control clamped to 0..100.
std::string dravelRemodelBody(const std::string& sourceUrl, const DravelRemodelControls& controls);

// True for a path under the server's previews or uploads.
bool isDravelServerSource(std::string_view sourceUrl);

Result<NativeDravelRenderResult> render_dravel_brute(platform::TaskPools& pools);
Result<NativeDravelRemodelResult> remodel_dravel_brute(platform::TaskPools& pools, const std::string& sourceUrl,
                                                       const DravelRemodelControls& controls);

platform::Json to_wire(const NativeDravelRenderResult& result);
platform::Json to_wire(const NativeDravelRemodelResult& result);

}  // namespace tessarine::services
