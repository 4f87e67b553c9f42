// The helper's own library requests against a peer that drips its head, or
// its body, one byte at a time: the per-read time-out alone would never run
// out, so the request must end at its limit. The limit runs scaled down.
#include "DripServer.h"
#include "RemoteLibraryClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>

using namespace tessarine::calix;
using namespace std::chrono_literals;
using tessarine::fakes::DripPart;
using tessarine::fakes::DripServer;

namespace {

constexpr double kScale = 0.05;  // 30 s down to 1.5 s
// Follows from kScale (30 s × 0.05) and is also spelled out as 1500 ms in the expected messages
// below, so a new scale means changing all three.
constexpr auto kScaledLimit = 1500ms;

// One library call under test. `what` also becomes part of the test name, so it may hold only
// letters, digits and underscores; `prefix` is the start of the error text this call reports.
struct RemoteCase {
    const char* what;
    std::function<void()> run;
    const char* prefix;
};

// Built on the first call, so it is ready whether the parameter list or a test body asks first.
const std::vector<RemoteCase>& remoteCases()
{
    static const std::vector<RemoteCase> cases = {
        {"draw", [] { _remote_draw_and_download("Kit", "kick"); }, "Remote library draw-audio request failed: "},
        {"asset", [] { _remote_download_driftle_asset("asset_0123456789-abcdef"); },
         "DRIFTLE candidate download request failed: "},
    };
    return cases;
}

class RemoteDrip : public ::testing::TestWithParam<std::tuple<size_t, DripPart>> {
protected:
    void SetUp() override { scaleRemoteTimeoutsForTesting(kScale); }
    void TearDown() override
    {
        // The scale and the environment variable belong to the whole process, so both are undone
        // here or they would reach the tests that run next.
        scaleRemoteTimeoutsForTesting(1.0);
        ::unsetenv("TESSARINE_MAKER_API_BASE");
    }
};

} // namespace

TEST_P(RemoteDrip, ADripEndsAtTheLimit)
{
    const RemoteCase& row = remoteCases()[std::get<0>(GetParam())];
    const DripPart part = std::get<1>(GetParam());
    DripServer drip(part, 300ms);
    ::setenv("TESSARINE_MAKER_API_BASE", drip.baseAddress().c_str(), 1);

    const auto started = std::chrono::steady_clock::now();
    // The call runs on its own thread so the test can stop waiting for it. An exception becomes
    // plain text, and a call that wrongly succeeds yields "(accepted)", which matches no expected
    // message.
    auto pending = std::async(std::launch::async, [&]() -> std::string {
        try {
            row.run();
            return "(accepted)";
        } catch (const std::exception& error) {
            return error.what();
        }
    });
    // 40 s lies above even the unscaled 30 s limit. The server must stop before get(), which
    // blocks until the worker has returned.
    if (pending.wait_for(40s) != std::future_status::ready) {
        drip.stop();
        FAIL() << row.what << ": the drip kept the request waiting for " << pending.get();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string expected = std::string(row.prefix)
        + (part == DripPart::Head ? "the answer head was not complete within 1500 ms"
                                  : "the answer body brought fewer than 65536 bytes in 1500 ms");
    EXPECT_EQ(pending.get(), expected);
    // At least 1425 ms must have passed, which rules out an early failure that happens to carry
    // the right text.
    EXPECT_GE(took, kScaledLimit * 0.95);
    // A second request line would mean the client had retried after the time-out.
    EXPECT_EQ(drip.requestLines().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothRequests, RemoteDrip,
                         ::testing::Combine(::testing::Range<size_t>(0, remoteCases().size()),
                                            ::testing::Values(DripPart::Head, DripPart::Body)),
                         [](const auto& info) {
                             return std::string(remoteCases()[std::get<0>(info.param)].what)
                                 + (std::get<1>(info.param) == DripPart::Head ? "_head" : "_body");
                         });
