// Bytes in a sealed memory file of their own, so another process (the web
// view's) reads them from the descriptor with no further copy on our side
// and nobody can change them afterwards. Written with write(), in parts
// when the bytes are made piece by piece: on Linux that is faster than
// filling a shared mapping in place (no page faults through the mapping, no
// unmapping), and no full-size copy is made first. The kernel frees the
// pages once the last descriptor closes, so no copy stays in our heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "AudioBytes.h"

namespace tessarine::platform {

class SealedBytes {
public:
    // A sealed copy of the bytes, or nothing when the system cannot give a
    // memory file.
    static std::optional<SealedBytes> copyOf(std::span<const std::uint8_t> bytes);

    // Writes a new file part by part; seal() makes it a SealedBytes.
    class Writer {
    public:
        Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        ~Writer();
        // False once any part failed (then seal() gives nothing).
        bool append(std::span<const std::uint8_t> part);
        std::optional<SealedBytes> seal();

    private:
        int fd_ = -1;
        std::size_t size_ = 0;
    };

    SealedBytes(SealedBytes&& other) noexcept;
    SealedBytes& operator=(SealedBytes&& other) noexcept;
    SealedBytes(const SealedBytes&) = delete;
    SealedBytes& operator=(const SealedBytes&) = delete;
    ~SealedBytes();

    std::size_t size() const { return size_; }
    // Hands the descriptor over (the caller closes it); -1 once released.
    int release();
    // A copy of the bytes, read back from the file.
    std::optional<AudioBytes> contents() const;

private:
    SealedBytes(int fd, std::size_t size) : fd_(fd), size_(size) {}

    int fd_ = -1;
    std::size_t size_ = 0;
};

}  // namespace tessarine::platform
