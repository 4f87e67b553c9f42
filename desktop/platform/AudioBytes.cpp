/*
 * Holds audio in a vector whose stale bytes are zeroed before they are released or dropped; growth
 * goes through reserve so that the vector never reallocates by itself.
 */
#include "AudioBytes.h"

#include <sodium.h>

#include <algorithm>

namespace tessarine::platform {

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
    // wipe() covers only size() bytes, so the tail must be cleared before it falls outside.
    sodium_memzero(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
}

void AudioBytes::reserve(std::size_t capacity)
{
    if (capacity <= bytes_.capacity())
        return;
    std::vector<std::uint8_t> grown;
    grown.reserve(capacity);
    grown.insert(grown.end(), bytes_.begin(), bytes_.end());
    wipe();
    // The old block, already zeroed, is freed with grown.
    bytes_.swap(grown);
}

void AudioBytes::append(const void* data, std::size_t size)
{
    if (size == 0)
        return;
    // With 90 of 100 bytes used, adding 20 reserves max(110, 200) = 200.
    if (bytes_.size() + size > bytes_.capacity())
        reserve(std::max(bytes_.size() + size, bytes_.capacity() * 2));
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
}

void AudioBytes::clear()
{
    wipe();
    bytes_.clear();
}

void AudioBytes::wipe()
{
    if (!bytes_.empty())
        sodium_memzero(bytes_.data(), bytes_.size());
}

} // namespace tessarine::platform
