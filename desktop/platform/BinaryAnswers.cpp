/*
 * Keeps sealed answers under random references until they are read, expire or are pushed out for
 * room. put() files an entry in an age-ordered list and in a map pointing at its list node; take()
 * finds it through the map and removes it from both. One mutex guards the list, the map and the
 * byte total, which must change together. readBinaryAnswer() checks the caller before it touches
 * the store.
 */
#include "BinaryAnswers.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace tessarine::platform {

namespace {

constexpr std::size_t kReferenceLength = 64;
constexpr const char* kRefused = "This page may not read TESSARINE answers";
constexpr const char* kUnavailable = "This answer is no longer available";

bool isReference(std::string_view text) {
    return text.size() == kReferenceLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// sodium_memcmp needs equal lengths, hence the size check first; two empty strings never match, so
// an empty token opens nothing.
bool sameSecret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

BinaryResponse refusal(const char* message) {
    BinaryResponse response;
    response.error = message;
    return response;
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "binary answers are little-endian");

std::optional<SealedBytes> finiteFloat32Bytes(std::span<const float> values) {
    // In parts through a small buffer: no full-size sanitized copy.
    std::array<float, 16384> part;
    SealedBytes::Writer writer;
    // A part is 64 KiB: 40000 values go out as 16384, 16384 and 7232.
    for (std::size_t start = 0; start < values.size(); start += part.size()) {
        const std::size_t count = std::min(part.size(), values.size() - start);
        for (std::size_t i = 0; i < count; ++i) {
            const float value = values[start + i];
            part[i] = std::isfinite(value) ? value : 0.0f;
        }
        if (!writer.append({reinterpret_cast<const std::uint8_t*>(part.data()), count * sizeof(float)})) break;
    }
    return writer.seal();
}

std::string randomHexToken() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof(bytes));
    // Room for 64 digits and the terminating zero.
    char hex[65];
    sodium_bin2hex(hex, sizeof(hex), bytes, sizeof(bytes));
    sodium_memzero(bytes, sizeof(bytes));
    return hex;
}

BinaryAnswers::BinaryAnswers(std::size_t capBytes, std::chrono::steady_clock::duration lifetime, Clock clock)
    : capBytes_(capBytes), lifetime_(lifetime), clock_(std::move(clock)) {}

// The caller holds mutex_. All entries share one lifetime, so the front expires first and the loop
// can stop at the first live one.
void BinaryAnswers::dropExpired(std::chrono::steady_clock::time_point now) {
    while (!entries_.empty() && entries_.front().expires <= now) {
        heldBytes_ -= entries_.front().bytes.size();
        // The key is read from the entry, so the map goes before pop_front().
        byReference_.erase(entries_.front().reference);
        entries_.pop_front();
    }
}

std::optional<std::string> BinaryAnswers::put(SealedBytes bytes) {
    // Checked before the eviction loop, which would otherwise empty the store for an answer that
    // can never fit.
    if (bytes.size() > capBytes_) return std::nullopt;
    std::string reference = randomHexToken();
    std::lock_guard<std::mutex> lock(mutex_);
    // Read under the lock, so list order and expiry order agree.
    const auto now = clock_();
    dropExpired(now);
    // The oldest unread answers make room: a page that never reads cannot
    // hold memory beyond the cap.
    while (!entries_.empty() && heldBytes_ + bytes.size() > capBytes_) {
        // With a cap of 100 and 90 held, a 30-byte answer drops entries until at most 70 remain.
        heldBytes_ -= entries_.front().bytes.size();
        byReference_.erase(entries_.front().reference);
        entries_.pop_front();
    }
    heldBytes_ += bytes.size();
    entries_.push_back(Entry{reference, std::move(bytes), now + lifetime_});
    // List iterators stay valid while other entries come and go.
    byReference_.emplace(reference, std::prev(entries_.end()));
    return reference;
}

std::optional<SealedBytes> BinaryAnswers::take(std::string_view reference) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropExpired(clock_());
    auto found = byReference_.find(reference);
    if (found == byReference_.end()) return std::nullopt;
    SealedBytes bytes = std::move(found->second->bytes);
    // Uses the moved-out bytes' size, since the entry has given its content away.
    heldBytes_ -= bytes.size();
    entries_.erase(found->second);
    byReference_.erase(found);
    return bytes;
}

std::size_t BinaryAnswers::heldBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heldBytes_;
}

BinaryResponse readBinaryAnswer(BinaryAnswers& answers, const std::string& channelToken, const BinaryRead& read) {
    // Only the app's own page, whose channel script alone has the token.
    if (!read.fromAppPage || !sameSecret(read.token, channelToken)) return refusal(kRefused);
    // Malformed, unknown, expired and already read references all get the same text.
    if (!isReference(read.reference)) return refusal(kUnavailable);
    std::optional<SealedBytes> bytes = answers.take(read.reference);
    if (!bytes) return refusal(kUnavailable);
    BinaryResponse response;
    response.bytes = std::move(bytes);
    return response;
}

}  // namespace tessarine::platform
