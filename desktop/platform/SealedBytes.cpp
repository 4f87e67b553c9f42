/*
 * Fills an anonymous memory file, seals it against change, and passes on its descriptor together
 * with a byte count. Writer owns the descriptor until seal() moves it into a SealedBytes; copyOf
 * runs that whole path for a single span. An owner that has given up or lost its descriptor holds
 * -1, which the destructors and later calls check.
 */
#include "SealedBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace tessarine::platform {

SealedBytes::Writer::Writer() : fd_(memfd_create("tessarine-binary-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING)) {}

SealedBytes::Writer::~Writer() {
    if (fd_ >= 0) close(fd_);
}

bool SealedBytes::Writer::append(std::span<const std::uint8_t> part) {
    std::size_t written = 0;
    while (fd_ >= 0 && written < part.size()) {
        const ssize_t n = write(fd_, part.data() + written, part.size() - written);
        // A failed write drops the whole file, so later parts are refused and seal() returns
        // nothing.
        if (n <= 0) {
            close(fd_);
            fd_ = -1;
        } else {
            written += static_cast<std::size_t>(n);
        }
    }
    size_ += written;
    return fd_ >= 0;
}

std::optional<SealedBytes> SealedBytes::Writer::seal() {
    // When sealing fails, the descriptor stays with the Writer, whose destructor closes it.
    if (fd_ < 0 || fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        return std::nullopt;
    }
    return SealedBytes(std::exchange(fd_, -1), std::exchange(size_, 0));
}

std::optional<SealedBytes> SealedBytes::copyOf(std::span<const std::uint8_t> bytes) {
    Writer writer;
    writer.append(bytes);
    return writer.seal();
}

SealedBytes::SealedBytes(SealedBytes&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

SealedBytes& SealedBytes::operator=(SealedBytes&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SealedBytes::~SealedBytes() {
    if (fd_ >= 0) close(fd_);
}

int SealedBytes::release() { return std::exchange(fd_, -1); }

std::optional<AudioBytes> SealedBytes::contents() const {
    if (fd_ < 0) return std::nullopt;
    AudioBytes bytes(size_);
    std::size_t done = 0;
    while (done < size_) {
        // pread takes its own offset, so reading starts at 0 although the writes left the file
        // position at the end.
        const ssize_t n = pread(fd_, bytes.data() + done, size_ - done, static_cast<off_t>(done));
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace tessarine::platform
