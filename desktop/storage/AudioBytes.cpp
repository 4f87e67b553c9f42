/*
 * Zeroes audio memory with sodium_memzero, which the compiler may not optimise away, before the
 * bytes are replaced or cut off.
 */
#include "AudioBytes.h"

#include <sodium.h>

namespace tessarine::storage {

AudioBytes& AudioBytes::operator=(AudioBytes&& other) noexcept
{
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void AudioBytes::truncate(std::size_t size)
{
    if (size >= bytes_.size())
        return;
    // Must precede resize, which leaves the cut bytes in the allocation.
    sodium_memzero(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
}

void AudioBytes::wipe()
{
    if (!bytes_.empty())
        sodium_memzero(bytes_.data(), bytes_.size());
}

} // namespace tessarine::storage
