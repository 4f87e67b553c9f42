// Control replies from any local process posing as a plug-in instance, over
// the real control channel: a registry, and the fake plug-in peer answering
// each command with the input bytes.
#include "FakeFarsteadPeer.h"
#include "FarsteadControlChannel.h"
#include "FarsteadRegistry.h"

#include <cstdlib>

using namespace tessarine;

namespace {

struct Link {
    std::shared_ptr<farstead::FarsteadRegistry> registry;
    fakes::FakeFarsteadPeer peer{"A"};

    Link()
    {
        farstead::FarsteadRegistryOptions options;
        options.port = 0;
        // Time stands still, so the instance never goes stale between inputs.
        const farstead::FarsteadInstant now = std::chrono::steady_clock::now();
        options.clock = [now] { return now; };
        registry = farstead::FarsteadRegistry::start(std::move(options)).registry;
        if (registry == nullptr || !peer.announce(registry->port()))
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Link link;
    link.peer.script(fakes::FakeControlAnswer::raw(std::string(reinterpret_cast<const char*>(data), size)));
    farstead::requestControlReply(*link.registry, "A", {{"type", "get_state"}, {"farstead_id", "A"}});
    return 0;
}
