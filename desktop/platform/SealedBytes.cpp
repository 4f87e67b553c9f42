#include "SealedBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace tessarine::platform {

std::optional<SealedBytes> SealedBytes::create(std::size_t size) {
    const int fd = memfd_create("tessarine-binary-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return std::nullopt;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return std::nullopt;
    }
    if (size == 0) return SealedBytes(fd, nullptr, 0);
    // Populated up front: one call instead of a page fault per page while filling.
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        return std::nullopt;
    }
    return SealedBytes(fd, static_cast<std::uint8_t*>(mapped), size);
}

std::optional<SealedBytes> SealedBytes::copyOf(std::span<const std::uint8_t> bytes) {
    auto sealed = create(bytes.size());
    if (sealed && !bytes.empty()) std::memcpy(sealed->data(), bytes.data(), bytes.size());
    return sealed;
}

SealedBytes::SealedBytes(SealedBytes&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), mapped_(std::exchange(other.mapped_, nullptr)),
      size_(std::exchange(other.size_, 0)), sealed_(std::exchange(other.sealed_, false)) {}

SealedBytes& SealedBytes::operator=(SealedBytes&& other) noexcept {
    if (this != &other) {
        unmap();
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        mapped_ = std::exchange(other.mapped_, nullptr);
        size_ = std::exchange(other.size_, 0);
        sealed_ = std::exchange(other.sealed_, false);
    }
    return *this;
}

SealedBytes::~SealedBytes() {
    unmap();
    if (fd_ >= 0) close(fd_);
}

void SealedBytes::unmap() {
    if (mapped_ != nullptr) munmap(mapped_, size_);
    mapped_ = nullptr;
}

bool SealedBytes::seal() {
    if (sealed_) return true;
    if (fd_ < 0) return false;
    // The write seal needs every writable mapping gone.
    unmap();
    sealed_ = fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    return sealed_;
}

int SealedBytes::release() {
    unmap();
    return std::exchange(fd_, -1);
}

std::optional<AudioBytes> SealedBytes::contents() const {
    if (fd_ < 0) return std::nullopt;
    AudioBytes bytes(size_);
    std::size_t done = 0;
    while (done < size_) {
        const ssize_t n = pread(fd_, bytes.data() + done, size_ - done, static_cast<off_t>(done));
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace tessarine::platform
