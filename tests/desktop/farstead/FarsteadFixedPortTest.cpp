/*
 * Starts discovery with its default options on the fixed port 45831 and checks the reported port,
 * the exact console line and the source port of the first packet the fake peer receives. A second
 * start must then fail with the system's bind error as text.
 */
#include "FakeFarsteadPeer.h"
#include "FarsteadRegistry.h"

#include <gtest/gtest.h>

namespace tessarine::farstead {
namespace {

using namespace std::chrono_literals;

TEST(FarsteadFixedPort, DiscoveryListensOnTheProtocolPortAndAPortInUseStopsTheStart) {
  ::testing::internal::CaptureStdout();
  FarsteadStartResult started = FarsteadRegistry::start();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started.registry) << started.error;
  EXPECT_EQ(started.registry->port(), 45831);
  EXPECT_EQ(printed, "[TESSARINE FARSTEAD] discovery listening on 127.0.0.1:45831\n");

  fakes::FakeFarsteadPeer peer("A");
  ASSERT_TRUE(peer.announce(45831));
  EXPECT_EQ(peer.received()[0].fromPort, 45831);

  // The first registry is still held by started, so the port stays bound during this call.
  const FarsteadStartResult second = FarsteadRegistry::start();
  EXPECT_FALSE(second.registry);
  EXPECT_EQ(second.error, "FARSTEAD discovery could not bind 127.0.0.1:45831: Address already in use");
}

}  // namespace
}  // namespace tessarine::farstead
