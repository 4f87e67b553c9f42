// The front end compressed into the executable (a GLib resource bundle) and
// served on the app's own scheme, with MIME types and byte ranges (audio
// elements seek with Range requests).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

namespace tessarine::platform {

inline constexpr const char* kAppScheme = "tessarine";
inline constexpr const char* kAppOrigin = "tessarine://app";
// Ends the page's address when the desktop loads it again after its web
// process ended: the page then brings back what it kept (pageRecovery.ts).
inline constexpr const char* kRecoveredPageFragment = "#recovered";
inline constexpr const char* kAssetResourcePrefix = "/com/tonewarden/tessarine/frontend";

std::string mimeTypeForPath(std::string_view path);

struct ByteRange {
    std::size_t first = 0;
    std::size_t last = 0;  // inclusive
};

enum class RangeOutcome { None, Satisfiable, Unsatisfiable };

// One "bytes=" range of a Range header against a body of `size` bytes
// (first-last, first- and -suffix forms). Several ranges or any other unit
// are served as the whole body (None), which the protocol allows.
RangeOutcome parseByteRange(std::string_view header, std::size_t size, ByteRange& range);

// The asset's resource path for a request path, or empty when the path
// leaves the asset tree.
std::string assetResourcePath(std::string_view requestPath);

struct AssetResponse {
    int status = 404;
    std::string contentType = "text/plain";
    std::map<std::string, std::string> headers;
    GBytes* body = nullptr;  // owned; may be null for an empty body

    AssetResponse() = default;
    AssetResponse(const AssetResponse&) = delete;
    AssetResponse& operator=(const AssetResponse&) = delete;
    AssetResponse(AssetResponse&& other) noexcept;
    ~AssetResponse();
};

// Looks the asset up among the registered resources.
AssetResponse serveAsset(std::string_view requestPath, std::optional<std::string_view> rangeHeader,
                         const std::string& contentSecurityPolicy);

}  // namespace tessarine::platform
