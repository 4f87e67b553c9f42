// Datagrams from any local process posing as a plug-in instance.
#include "FarsteadDatagrams.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > tessarine::farstead::kMaxDatagramBytes)
        return 0;
    tessarine::farstead::decodeFarsteadDatagram({reinterpret_cast<const char*>(data), size});
    return 0;
}
