// Large binary answers (images, audio bytes) for the page, kept in memory
// and served once on a scheme of our own, so they skip JSON on both sides.
//
// A command puts the bytes here and answers a short reference in its JSON;
// the page's channel script fetches
// tessarine-binary://answer/<reference>?token=<the run's channel token>
// and gets an ArrayBuffer. An entry is read at
// most once, lives a short while, and the store holds a bounded number of
// bytes (the oldest entries make room). Nothing else is reachable there.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include "AudioBytes.h"

namespace tessarine::platform {

inline constexpr const char* kBinaryScheme = "tessarine-binary";
inline constexpr const char* kBinaryAnswerHost = "answer";

class BinaryAnswers {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t kDefaultCapBytes = 256u << 20;
    static constexpr std::chrono::seconds kDefaultLifetime{60};

    explicit BinaryAnswers(std::size_t capBytes = kDefaultCapBytes,
                           std::chrono::steady_clock::duration lifetime = kDefaultLifetime,
                           Clock clock = [] { return std::chrono::steady_clock::now(); });

    // The reference (64 lower-case hex digits), or nothing when the bytes
    // alone exceed the cap.
    std::optional<std::string> put(AudioBytes bytes);
    // The entry's bytes, removed from the store; nothing for an unknown,
    // expired or already read reference.
    std::optional<AudioBytes> take(std::string_view reference);

    std::size_t heldBytes() const;

private:
    struct Entry {
        std::string reference;
        AudioBytes bytes;
        std::chrono::steady_clock::time_point expires;
    };
    void dropExpired(std::chrono::steady_clock::time_point now);

    const std::size_t capBytes_;
    const std::chrono::steady_clock::duration lifetime_;
    const Clock clock_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // oldest first
    std::map<std::string, std::list<Entry>::iterator, std::less<>> byReference_;
    std::size_t heldBytes_ = 0;
};

// One request on the binary scheme, as the web view reports it.
struct BinaryRequest {
    std::string_view uri;
    std::optional<std::string_view> origin;  // the Origin header
    bool fromAppPage = false;                // the requesting view shows the app's own origin
};

struct BinaryResponse {
    int status = 404;
    std::string error;                 // the body of a refusal
    std::optional<AudioBytes> bytes;  // the body of a 200
};

// Floats as the page's Float32Array reads them (both targets are little-endian).
AudioBytes float32Bytes(std::span<const float> values);

// 32 secure random bytes as 64 lower-case hex digits.
std::string randomHexToken();

// Serves one entry to the app's own page holding the channel token, once.
BinaryResponse serveBinaryAnswer(BinaryAnswers& answers, const std::string& channelToken, const BinaryRequest& request);

}  // namespace tessarine::platform
