// Bytes in a memory file of their own, filled in place and then sealed, so
// another process (the web view's) can read them from the descriptor with
// no copy on our side and no way for anyone to change them afterwards.
// The kernel frees (and zeroes) the pages once the last descriptor closes,
// so no copy of the bytes stays in our heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "AudioBytes.h"

namespace tessarine::platform {

class SealedBytes {
public:
    // A writable memory file of `size` bytes, or nothing when the system
    // cannot give one.
    static std::optional<SealedBytes> create(std::size_t size);
    static std::optional<SealedBytes> copyOf(std::span<const std::uint8_t> bytes);

    SealedBytes(SealedBytes&& other) noexcept;
    SealedBytes& operator=(SealedBytes&& other) noexcept;
    SealedBytes(const SealedBytes&) = delete;
    SealedBytes& operator=(const SealedBytes&) = delete;
    ~SealedBytes();

    // Writable until seal(); null after it (and for no bytes).
    std::uint8_t* data() { return mapped_; }
    std::size_t size() const { return size_; }
    // Unmaps and seals against writing, growing and shrinking; false when
    // the seals could not be set.
    bool seal();
    bool sealed() const { return sealed_; }
    // Hands the descriptor over (the caller closes it); -1 once released.
    int release();
    // A copy of the bytes, read back from the file.
    std::optional<AudioBytes> contents() const;

private:
    SealedBytes(int fd, std::uint8_t* mapped, std::size_t size) : fd_(fd), mapped_(mapped), size_(size) {}
    void unmap();

    int fd_ = -1;
    std::uint8_t* mapped_ = nullptr;
    std::size_t size_ = 0;
    bool sealed_ = false;
};

}  // namespace tessarine::platform
