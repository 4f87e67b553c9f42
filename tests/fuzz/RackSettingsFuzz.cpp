// Rack settings text: from the page, from stored presets and from workspaces.
#include "FuzzInput.h"
#include "rack/TessarineRackSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = tessarine::fuzz::text(data, size);
    TessarineRackSettings::fromJson(input.c_str());
    return 0;
}
