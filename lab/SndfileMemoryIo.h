#pragma once

#include <sndfile.h>
#include <vector>

namespace tessarine::calix {

// libsndfile's virtual I/O over a byte vector, for reading and for writing.
struct SndfileMemory {
    std::vector<unsigned char>* bytes;
    sf_count_t position = 0;
};

// The callbacks; the user pointer handed to sf_open_virtual is a SndfileMemory.
SF_VIRTUAL_IO* sndfileMemoryIo();

} // namespace tessarine::calix
