// Audio bytes (downloaded, read from a store or a file, decoded from
// Base64): wiped before the memory goes back to the allocator, also when
// the buffer grows, so no copy of the audio is left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessarine::platform {

class AudioBytes {
public:
    AudioBytes() = default;
    explicit AudioBytes(std::size_t size) : bytes_(size) {}
    AudioBytes(std::span<const std::uint8_t> copy) : bytes_(copy.begin(), copy.end()) {}
    AudioBytes(AudioBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    AudioBytes& operator=(AudioBytes&& other) noexcept;
    AudioBytes(const AudioBytes&) = delete;
    AudioBytes& operator=(const AudioBytes&) = delete;
    ~AudioBytes() { wipe(); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::span<const std::uint8_t> span() const { return {bytes_.data(), bytes_.size()}; }
    operator std::span<const std::uint8_t>() const { return span(); }

    // Shrinks without reallocating (the tail is wiped first).
    void truncate(std::size_t size);
    // Room for `capacity` bytes in all; the old buffer is wiped when it moves.
    void reserve(std::size_t capacity);
    // Appends, growing (with wiping) when the reserved room runs out.
    void append(const void* data, std::size_t size);
    // Wipes and empties.
    void clear();

private:
    void wipe();
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tessarine::platform
