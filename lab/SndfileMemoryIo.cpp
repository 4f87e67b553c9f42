/*
 * Lets libsndfile treat a byte vector as a file. The callbacks share one SndfileMemory through the
 * user pointer: reads, writes and seeks move its position, and the vector's size serves as the
 * file length.
 */
#include "SndfileMemoryIo.h"

#include <algorithm>
#include <cstring>

namespace tessarine::calix {

namespace {

sf_count_t memoryLength(void* user)
{
    return static_cast<sf_count_t>(static_cast<SndfileMemory*>(user)->bytes->size());
}

// The position may go past the end, as in a real file; a target before the start returns -1 and
// changes nothing.
sf_count_t memorySeek(sf_count_t offset, int whence, void* user)
{
    auto* file = static_cast<SndfileMemory*>(user);
    sf_count_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? memoryLength(user) : 0;
    sf_count_t target = base + offset;
    if (target < 0)
        return -1;
    file->position = target;
    return target;
}

// Near the end the read is shortened: with 10 bytes and position 8, a request for 4 returns 2. At
// or past the end it returns 0.
sf_count_t memoryRead(void* destination, sf_count_t count, void* user)
{
    auto* file = static_cast<SndfileMemory*>(user);
    sf_count_t available = std::max<sf_count_t>(0, memoryLength(user) - file->position);
    sf_count_t taken = std::min(count, available);
    if (taken > 0)
        std::memcpy(destination, file->bytes->data() + file->position, static_cast<size_t>(taken));
    file->position += taken;
    return taken;
}

// Overwrites in place and grows the vector only when needed, so going back to rewrite a header
// keeps the audio after it. A gap left by seeking past the end is filled with zeros.
sf_count_t memoryWrite(const void* source, sf_count_t count, void* user)
{
    auto* file = static_cast<SndfileMemory*>(user);
    size_t end = static_cast<size_t>(file->position + count);
    if (end > file->bytes->size())
        file->bytes->resize(end);
    std::memcpy(file->bytes->data() + file->position, source, static_cast<size_t>(count));
    file->position += count;
    return count;
}

sf_count_t memoryTell(void* user) { return static_cast<SndfileMemory*>(user)->position; }

} // namespace

SF_VIRTUAL_IO* sndfileMemoryIo()
{
    static SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    return &io;
}

} // namespace tessarine::calix
