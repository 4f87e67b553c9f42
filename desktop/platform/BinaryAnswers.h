// Large binary answers (images, audio bytes) for the page, kept in memory
// and handed over once, so they skip JSON on both sides.
//
// A command puts the bytes here and answers a short reference in its JSON.
// The page's channel script sends the command with the run's channel token
// through our web-process extension (webext/) as a user message; the window
// answers the command's JSON and, in the same reply, the entry it names as
// the entry's own sealed memory file (SealedBytes.h: written once when
// stored, handed over as it is), which the extension reads straight into an
// ArrayBuffer of the page (Application.cpp).
// (A URI scheme of our own was measured first: WebKit moves its bodies in
// 8 KiB messages, 87 ms for 4 MiB. A script message reply turns an
// ArrayBuffer into an empty object.)
// An entry is read at most once, lives a short while, and the store holds a
// bounded number of bytes (the oldest entries make room). Nothing but these
// entries is reachable.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "SealedBytes.h"

namespace tessarine::platform {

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
    std::optional<std::string> put(SealedBytes bytes);
    // The entry's bytes, removed from the store; nothing for an unknown,
    // expired or already read reference.
    std::optional<SealedBytes> take(std::string_view reference);

    std::size_t heldBytes() const;

private:
    struct Entry {
        std::string reference;
        SealedBytes bytes;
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

// One read by the page's channel script: the token it sent, the reference,
// and whether the view still shows the app's own origin.
struct BinaryRead {
    std::string_view token;
    std::string_view reference;
    bool fromAppPage = false;
};

struct BinaryResponse {
    std::optional<SealedBytes> bytes;  // the entry, or nothing with
    std::string error;                // the refusal's text
};

// Hands one entry, once, to the app's own page holding the channel token.
BinaryResponse readBinaryAnswer(BinaryAnswers& answers, const std::string& channelToken, const BinaryRead& read);

// Floats as the page's Float32Array reads them (both targets are
// little-endian), a value that is not finite as 0 (as the page reads a JSON
// null). Nothing when no memory file can be had.
std::optional<SealedBytes> finiteFloat32Bytes(std::span<const float> values);

// 32 secure random bytes as 64 lower-case hex digits.
std::string randomHexToken();

}  // namespace tessarine::platform
