// The command channel's JSON reader takes every argument text the page sends.
#include "FuzzInput.h"
#include "platform/JsonReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = tessarine::fuzz::text(data, size);
    std::string repeatedKey;
    const auto value = tessarine::platform::readJson(input, &repeatedKey);
    // Whatever was accepted must write back out and read again.
    if (value) {
        const auto again = tessarine::platform::readJson(value->dump());
        if (!again || *again != *value)
            __builtin_trap();
    }
    return 0;
}
