/*
 * Answers requests for bundled front-end files with a status, headers and body. A request path is
 * first cleaned into a resource path, the bytes are looked up, and the range header then decides
 * between the whole body, a slice of it or a refusal. Bodies are reference-counted GLib bytes that
 * the response owns, so each way out must leave exactly one reference with it.
 */
#include "EmbeddedAssets.h"

#include <gio/gio.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace tessarine::platform {

std::string mimeTypeForPath(std::string_view path) {
    static const std::map<std::string, std::string, std::less<>> types = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".wav", "audio/wav"}, {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"}, {".webp", "image/webp"}, {".ico", "image/x-icon"},
        {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"},
        {".mp4", "video/mp4"}, {".webm", "video/webm"}, {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"}};
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: in `/v1.2/readme` the dot is at 3 and the
    // slash at 5, so the file has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

namespace {

// Takes the text only if it is a number to its last character. Signs, trailing letters and values
// too large for `size_t` all fail.
bool parseNumber(std::string_view text, std::size_t& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// `range` is written only when the outcome is Satisfiable. Malformed text gives None, so it leads
// to the whole body, while a well-formed range that misses the body is Unsatisfiable.
RangeOutcome parseByteRange(std::string_view header, std::size_t size, ByteRange& range) {
    header = trim(header);
    constexpr std::string_view unit = "bytes=";
    if (header.substr(0, unit.size()) != unit) return RangeOutcome::None;
    std::string_view spec = trim(header.substr(unit.size()));
    if (spec.find(',') != std::string_view::npos) return RangeOutcome::None;
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeOutcome::None;
    std::string_view firstText = trim(spec.substr(0, dash));
    std::string_view lastText = trim(spec.substr(dash + 1));
    std::size_t first = 0, last = 0;
    if (firstText.empty()) {
        std::size_t suffix = 0;
        if (!parseNumber(lastText, suffix)) return RangeOutcome::None;
        if (suffix == 0 || size == 0) return RangeOutcome::Unsatisfiable;
        // With 2000 bytes, `-500` gives 1500 to 1999. A suffix longer than the body, such as
        // `-5000`, starts at 0 instead of wrapping below zero.
        first = suffix >= size ? 0 : size - suffix;
        last = size - 1;
    } else {
        if (!parseNumber(firstText, first)) return RangeOutcome::None;
        if (lastText.empty()) {
            last = size == 0 ? 0 : size - 1;
        } else if (!parseNumber(lastText, last) || last < first) {
            return RangeOutcome::None;
        }
        // This also catches an empty body, so `size - 1` on the next line cannot wrap. With 50
        // bytes, `100-` ends here, while `10-999` is cut to 10 to 49.
        if (first >= size) return RangeOutcome::Unsatisfiable;
        last = std::min(last, size - 1);
    }
    range = {first, last};
    return RangeOutcome::Satisfiable;
}

// Rebuilds the path from its segments: `/a//./b.js?v=2` becomes the prefix plus `/a/b.js`, and a
// path with no segments means the index page. A `..` is refused wherever it stands, even where it
// would stay inside the tree.
std::string assetResourcePath(std::string_view requestPath) {
    std::string_view path = requestPath;
    auto cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        if (segment == "..") return {};
        if (!segment.empty() && segment != ".") segments.push_back(segment);
        start = end + 1;
    }
    std::string resource = kAssetResourcePrefix;
    if (segments.empty()) return resource + "/index.html";
    for (auto segment : segments) {
        // The lookup takes a C string, which an embedded NUL would cut short, so another resource
        // could be found than the one asked for.
        if (segment.find('\\') != std::string_view::npos || segment.find('\0') != std::string_view::npos) return {};
        resource += '/';
        resource += segment;
    }
    return resource;
}

// Emptying the source's `body` keeps its destructor from releasing the reference that has just
// moved here.
AssetResponse::AssetResponse(AssetResponse&& other) noexcept
    : status(other.status), contentType(std::move(other.contentType)), headers(std::move(other.headers)),
      body(std::exchange(other.body, nullptr)) {}

AssetResponse::~AssetResponse() {
    if (body != nullptr) g_bytes_unref(body);
}

AssetResponse serveAsset(std::string_view requestPath, std::optional<std::string_view> rangeHeader,
                         const std::string& contentSecurityPolicy) {
    AssetResponse response;
    std::string resource = assetResourcePath(requestPath);
    GBytes* bytes = resource.empty()
                        ? nullptr
                        : g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr) {
        response.status = 404;
        // The 9 is the length of the text without its closing NUL. The content type keeps the
        // default, plain text.
        response.body = g_bytes_new_static("Not found", 9);
        return response;
    }
    response.contentType = mimeTypeForPath(resource);
    response.headers["Accept-Ranges"] = "bytes";
    response.headers["Cache-Control"] = "no-cache";
    response.headers["X-Content-Type-Options"] = "nosniff";
    // Matched as a prefix because the type carries a charset after it.
    if (response.contentType.rfind("text/html", 0) == 0 && !contentSecurityPolicy.empty()) {
        response.headers["Content-Security-Policy"] = contentSecurityPolicy;
    }
    const std::size_t size = g_bytes_get_size(bytes);
    ByteRange range;
    RangeOutcome outcome = rangeHeader ? parseByteRange(*rangeHeader, size, range) : RangeOutcome::None;
    if (outcome == RangeOutcome::Unsatisfiable) {
        g_bytes_unref(bytes);
        response.status = 416;
        response.headers["Content-Range"] = "bytes */" + std::to_string(size);
        response.body = g_bytes_new_static("", 0);
        return response;
    }
    if (outcome == RangeOutcome::Satisfiable) {
        response.status = 206;
        response.headers["Content-Range"] = "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.last) + "/" + std::to_string(size);
        // The slice shares the memory and keeps its own reference to the full bytes, so ours can
        // be dropped next. `last` is inclusive, hence the +1: 0 to 99 is 100 bytes.
        response.body = g_bytes_new_from_bytes(bytes, range.first, range.last - range.first + 1);
        g_bytes_unref(bytes);
        return response;
    }
    response.status = 200;
    // The reference from the lookup passes to the response, so there is no unref on this path.
    response.body = bytes;
    return response;
}

}  // namespace tessarine::platform
