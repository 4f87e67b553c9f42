/*
 * Checks how the registry learns of instances from UDP datagrams: which hellos and telemetry it
 * accepts, how it assigns slots, and when it forgets an instance. Datagrams carry no result, so a
 * test sends one, then a valid hello, and waits for that hello's acknowledgement; since the
 * registry handles datagrams in order, the earlier one has been dealt with by then. Most tests use
 * the fixture's registry and advance its clock by hand, while the flood and lifecycle tests start
 * their own registry and run in real time.
 */
#include "FarsteadDatagrams.h"
#include "FarsteadTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace tessarine::farstead::testing {
namespace {

using DiscoveryTest = RegistryFixture;

// Sends a valid hello from a second peer and waits for its acknowledgement, so
// that every datagram sent before it has been handled.
void barrier(std::uint16_t registryPort) {
  // The entry outlives this object, so lists read after a barrier also hold an instance named
  // "barrier".
  FakeFarsteadPeer marker("barrier");
  ASSERT_TRUE(marker.announce(registryPort));
}

// Builds a variant of the peer's valid hello, so that a case differs just in the members it names.
// The string "<remove>" deletes a member; null is stored as a JSON null, which is a different
// case.
json helloWith(const FakeFarsteadPeer& peer, const json& changes) {
  json hello = peer.hello();
  for (const auto& [key, value] : changes.items()) {
    if (value.is_string() && value == "<remove>") {
      hello.erase(key);
    } else {
      hello[key] = value;
    }
  }
  return hello;
}

TEST_F(DiscoveryTest, MalformedOrRefusedHellosGetNoEntryAndNoAcknowledgement) {
  FakeFarsteadPeer peer("A");
  const std::string valid = peer.hello().dump();
  // Edge values sit right beside valid ones: 65536 is one more than a 16-bit port can hold, and
  // 2.0 equals 2 but is not an integer. A form feed is not JSON white space. The padded hello
  // exceeds 3000 bytes, so cutting it at 2048 leaves unfinished JSON.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"protocol 1", helloWith(peer, {{"protocol", 1}}).dump()},
      {"protocol 3", helloWith(peer, {{"protocol", 3}}).dump()},
      {"protocol 2.0", R"({"type":"tessarine_farstead_hello","protocol":2.0,"farstead_id":"A","control_port":)" +
                           std::to_string(peer.controlPort()) + "}"},
      {"protocol as text", helloWith(peer, {{"protocol", "2"}}).dump()},
      {"protocol missing", helloWith(peer, {{"protocol", "<remove>"}}).dump()},
      {"empty id", helloWith(peer, {{"farstead_id", ""}}).dump()},
      {"id not a string", helloWith(peer, {{"farstead_id", 7}}).dump()},
      {"control port 0", helloWith(peer, {{"control_port", 0}}).dump()},
      {"control port 65536", helloWith(peer, {{"control_port", 65536}}).dump()},
      {"control port negative", helloWith(peer, {{"control_port", -1}}).dump()},
      {"control port missing", helloWith(peer, {{"control_port", "<remove>"}}).dump()},
      {"control port of the helper service", helloWith(peer, {{"control_port", 8010}}).dump()},
      {"control port of discovery", helloWith(peer, {{"control_port", 45831}}).dump()},
      {"control port of this registry", helloWith(peer, {{"control_port", port()}}).dump()},
      {"persistent id not a string", helloWith(peer, {{"persistent_id", 5}}).dump()},
      {"sample name not a string", helloWith(peer, {{"sample_name", true}}).dump()},
      {"other type", helloWith(peer, {{"type", "tessarine_farstead_hellO"}}).dump()},
      {"type not a string", helloWith(peer, {{"type", 1}}).dump()},
      {"type missing", helloWith(peer, {{"type", "<remove>"}}).dump()},
      {"array of the values", json::array({"tessarine_farstead_hello", 2, "A", peer.controlPort()}).dump()},
      {"trailing character", valid + "x"},
      {"trailing form feed", valid + "\f"},
      {"two values", valid + valid},
      {"invalid UTF-8", helloWith(peer, {{"sample_name", "<remove>"}}).dump().insert(1, "\"x\":\"\xff\",")},
      {"cut at 2048 bytes", helloWith(peer, {{"padding", std::string(3000, 'p')}}).dump()},
      {"not JSON", "hello"},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) peer.sendRaw(port(), bytes);
  barrier(port());
  // The cases share one socket, so a single acknowledgement for any of them would show up here.
  EXPECT_TRUE(peer.received().empty());
  const json live = list();
  // The one entry is the barrier's own.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["farsteadId"], "barrier");
}

TEST_F(DiscoveryTest, AcceptedHellosAreStoredAsSentAndAcknowledgedEachTime) {
  FakeFarsteadPeer peer("A");
  json hello = helloWith(peer, {{"persistent_id", ""}, {"sample_name", " Kick 01 "}, {"unknown", {1, 2}}});
  // Trailing space, tab, carriage return and line feed are JSON white space and accepted, unlike
  // the form feed in the test above.
  peer.sendRaw(port(), hello.dump() + " \t\r\n");
  peer.send(port(), hello);
  // The same hello sent twice brings two acknowledgements but a single entry, as the list below
  // shows.
  ASSERT_TRUE(peer.waitForDatagrams(2, 2s));
  for (const auto& ack : peer.received()) {
    EXPECT_EQ(ack.bytes, R"({"type":"tessarine_farstead_ack","protocol":2})");
    EXPECT_EQ(ack.fromPort, port());
  }
  json live = list();
  ASSERT_EQ(live.size(), 1u);
  // An empty persistent id is kept as an empty string, while a null one further down counts as
  // none.
  EXPECT_EQ(live[0]["persistentId"], "");
  EXPECT_EQ(live[0]["sampleName"], " Kick 01 ");
  EXPECT_EQ(live[0]["slot"], 1);
  EXPECT_EQ(live[0]["displayName"], "FARSTEAD 01");
  EXPECT_EQ(live[0]["connected"], true);
  EXPECT_EQ(live[0]["ownerId"], nullptr);

  // A blank or missing sample name and a missing persistent id count as none.
  peer.send(port(), helloWith(peer, {{"sample_name", " \t "}, {"persistent_id", nullptr}}));
  ASSERT_TRUE(peer.waitForDatagrams(3, 2s));
  live = list();
  EXPECT_EQ(live[0]["sampleName"], nullptr);
  EXPECT_EQ(live[0]["persistentId"], nullptr);
}

// An entry belongs to the socket address that created it. Otherwise any local process that knows
// an id could redirect the commands meant for that instance to its own control port.
TEST_F(DiscoveryTest, HellosOnlyCountFromTheLoopbackAddressAndSourceThatCreatedTheEntry) {
  FakeFarsteadPeer original("A");
  ASSERT_TRUE(original.announce(port()));

  // Same id, another socket: ignored, the control port stays the original's.
  FakeFarsteadPeer impostor("A");
  impostor.sendHello(port());
  FakeFarsteadPeer elsewhere("B", "127.0.0.2");
  elsewhere.sendHello(port());
  barrier(port());
  EXPECT_TRUE(impostor.received().empty());
  EXPECT_TRUE(elsewhere.received().empty());
  json live = list();
  // The two entries are A and the barrier's; B was not admitted.
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0]["farsteadId"], "A");
  run(setFarsteadPitchMode, {{"farsteadId", "A"}, {"preserveDuration", true}});
  // The command went to the original's control port, so the second hello did not overwrite it.
  EXPECT_EQ(original.connections(), 1u);
  EXPECT_EQ(impostor.connections(), 0u);

  // Once swept, the id is free for a new source.
  clock.advance(3600ms);
  ASSERT_TRUE(impostor.announce(port()));
}

// Telemetry follows the same source rule as hellos. The forged packet is tried both before and
// after genuine telemetry, to show that it neither creates nor replaces a reading.
TEST_F(DiscoveryTest, TelemetryCountsOnlyFromTheSourceThatCreatedTheEntry) {
  FakeFarsteadPeer original("A");
  ASSERT_TRUE(original.announce(port()));
  FakeFarsteadPeer impostor("A");  // knows the id, sends from another socket
  json forged = impostor.telemetry();
  forged["bpm"] = 200.0;
  forged["note_name"] = "forged";
  impostor.send(port(), forged);
  barrier(port());
  EXPECT_TRUE(telemetryOf("A").is_null()) << "an impostor's telemetry was taken";

  original.send(port(), original.telemetry());
  ASSERT_TRUE(original.announce(port()));
  impostor.send(port(), forged);
  ASSERT_TRUE(original.announce(port()));  // handled after the forged telemetry
  const json t = telemetryOf("A");
  EXPECT_EQ(t["bpm"], 120.0);
  EXPECT_EQ(t["noteName"], "C4");
}

// A, B and C get slots 1, 2 and 3. After 4 s without a hello B is gone, and D takes the freed slot
// 2. C keeps slot 3, since a slot does not move while its instance lives.
TEST_F(DiscoveryTest, SlotsAreTheLowestFreeAndTheListIsSortedBySlot) {
  FakeFarsteadPeer a("A"), b("B"), c("C");
  ASSERT_TRUE(a.announce(port()));
  ASSERT_TRUE(b.announce(port()));
  ASSERT_TRUE(c.announce(port()));
  registry->setOwner("B", "module-b");

  clock.advance(2s);
  ASSERT_TRUE(a.announce(port()));
  ASSERT_TRUE(c.announce(port()));
  clock.advance(2s);  // B silent for 4 s, A and C for 2 s
  FakeFarsteadPeer d("D");
  ASSERT_TRUE(d.announce(port()));
  // The owner record goes with the entry, so an instance that returns under the same id starts
  // without an owner.
  EXPECT_EQ(registry->owner("B"), std::nullopt);

  const json live = list();
  ASSERT_EQ(live.size(), 3u);
  std::vector<std::pair<std::string, int>> order;
  for (const auto& info : live) order.emplace_back(info["farsteadId"], info["slot"]);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, int>>{{"A", 1}, {"D", 2}, {"C", 3}}));

  // Back after removal: new entry, lowest free slot, no telemetry, no owner.
  clock.advance(3600ms);
  ASSERT_TRUE(c.announce(port()));
  EXPECT_EQ(list()[0]["slot"], 1);
}

TEST_F(DiscoveryTest, AnInstanceLivesExactlyThreeAndAHalfSecondsAfterItsLastHello) {
  FakeFarsteadPeer peer("A");
  ASSERT_TRUE(peer.announce(port()));
  // 1999.9 ms reads as 1999: the age is cut to whole milliseconds, not rounded.
  clock.advance(1999900us);
  EXPECT_EQ(list()[0]["lastSeenMsAgo"], 1999);

  // Telemetry does not refresh the instance.
  peer.send(port(), peer.telemetry());
  ASSERT_TRUE(waitForTelemetry("A"));
  // Brings the total to exactly 3500 ms. The limit is inclusive, so the instance and its telemetry
  // are still there, and one more nanosecond removes both.
  clock.advance(3500ms - 1999900us);
  const json live = list();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["lastSeenMsAgo"], 3500);
  EXPECT_FALSE(telemetryOf("A").is_null());

  clock.advance(1ns);
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(telemetryOf("A").is_null());
}

// No command or datagram arrives after the clock moves, so the sweep has to come from the
// receiving thread when its wait times out. The loop polls in real time, because that wait does
// not follow the fixture's clock.
TEST_F(DiscoveryTest, TheReceiveTimeOutSweepsSilentInstancesAndTheirOwners) {
  FakeFarsteadPeer peer("A");
  ASSERT_TRUE(peer.announce(port()));
  registry->setOwner("A", "module");
  clock.advance(4s);
  // owner() does not sweep, so this only changes once the idle sweep ran.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (registry->owner("A") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(registry->owner("A"), std::nullopt);
}

TEST_F(DiscoveryTest, TelemetryIsClampedStoredAndWrittenInShortestForm) {
  FakeFarsteadPeer peer("A");
  ASSERT_TRUE(peer.announce(port()));
  EXPECT_TRUE(telemetryOf("A").is_null());

  // Values out of range are clamped, not refused: loop phase 1.7 becomes 1.0, velocity -0.2
  // becomes 0.0 and pitch bend -3 becomes -1.0. The MIDI note may be null.
  json packet = peer.telemetry();
  packet["loop_phase"] = 1.7;
  packet["velocity"] = -0.2;
  packet["pitch_bend"] = -3;
  packet["bpm"] = 120;
  packet["midi_note"] = nullptr;
  peer.send(port(), packet);
  // The hello leaves from the same socket after the telemetry, so its acknowledgement shows that
  // the telemetry was handled.
  ASSERT_TRUE(peer.announce(port()));
  clock.advance(250ms);
  json t = telemetryOf("A");
  EXPECT_EQ(t["loopPhase"], 1.0);
  EXPECT_EQ(t["velocity"], 0.0);
  EXPECT_EQ(t["pitchBend"], -1.0);
  EXPECT_EQ(t["midiNote"], nullptr);
  EXPECT_EQ(t["noteName"], "C4");
  EXPECT_EQ(t["timeInSamples"], 96000);
  EXPECT_EQ(t["lastSeenMsAgo"], 250);

  packet = peer.telemetry();
  packet["loop_phase"] = 1e39;  // beyond single precision
  packet["velocity"] = 0.1;
  peer.send(port(), packet);
  ASSERT_TRUE(peer.announce(port()));
  const FarsteadCommandResult raw = getFarsteadTelemetry(*registry, {{"farsteadId", "A"}});
  // 1e39 is too large for single precision and still clamps to 1.0. The velocity is written as
  // 0.1, not as the longer decimal form that a widened single-precision value would give.
  EXPECT_EQ(raw.value.dump(),
            R"({"farsteadId":"A","playing":true,"bpm":120.0,"timeInSamples":96000,"ppqPosition":4.0,)"
            R"("loopPhase":1.0,"midiNote":60,"noteName":"C4","velocity":0.1,"pitchBend":0.0,"lastSeenMsAgo":0})");
}

TEST_F(DiscoveryTest, InvalidTelemetryAndTelemetryForUnknownIdsChangeNothing) {
  FakeFarsteadPeer peer("A");
  ASSERT_TRUE(peer.announce(port()));
  peer.send(port(), peer.telemetry());
  // 9223372036854775808 is 2^63, one above the largest signed 64-bit integer, and 2147483648 is
  // 2^31, one above the largest signed 32-bit one.
  const std::vector<std::pair<const char*, json>> changes = {
      {"time_in_samples", 1.5},
      {"time_in_samples", 9223372036854775808ull},
      {"midi_note", 2147483648ll},
      {"playing", 1},
      {"bpm", "120"},
      {"velocity", nullptr},
      {"protocol", 1},
      {"farstead_id", ""},
      {"farstead_id", "never-seen"},
  };
  for (const auto& [key, value] : changes) {
    json packet = peer.telemetry();
    packet[key] = value;
    // Marks each bad packet, so that if even one were accepted the note name would no longer read
    // "C4".
    packet["note_name"] = "changed";
    peer.send(port(), packet);
  }
  json missing = peer.telemetry();
  missing.erase("pitch_bend");
  missing["note_name"] = "changed";
  peer.send(port(), missing);
  ASSERT_TRUE(peer.announce(port()));
  EXPECT_EQ(telemetryOf("A")["noteName"], "C4");
  EXPECT_TRUE(telemetryOf("never-seen").is_null());
  // Telemetry for an unknown id does not create an entry; that takes a hello.
  EXPECT_EQ(list().size(), 1u);
}

// Sends 10,000 useless datagrams while a real peer says hello every 250 ms, and checks that the
// peer stays listed throughout.
TEST(DiscoveryFlood, GarbageFloodDoesNotStarveARealPeer) {
  FarsteadRegistryOptions options;
  // Port 0 lets the system choose a free port, which the test then reads back.
  options.port = 0;
  auto started = FarsteadRegistry::start(options);
  ASSERT_TRUE(started.registry) << started.error;
  FarsteadRegistry& registry = *started.registry;

  FakeFarsteadPeer peer("steady");
  ASSERT_TRUE(peer.announce(registry.port()));
  peer.startHeartbeat(registry.port(), 250ms);

  FakeFarsteadPeer flood("flood");
  const std::vector<std::string> garbage = {
      std::string(2500, '{'), "[1,2,3]", R"({"type":"tessarine_farstead_hello","protocol":2.0})",
      R"({"type":"tessarine_farstead_telemetry","protocol":2,"farstead_id":"steady"})", "\xff\xfe", "null"};
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 10000; ++i) {
    flood.sendRaw(registry.port(), garbage[static_cast<std::size_t>(i) % garbage.size()]);
    if (i % 500 == 0) {
      // Listing in the middle of the flood, 20 times in all, catches an instance that drops out
      // for a moment and returns before the end.
      const json live = json::parse(listFarsteads(registry, {}).value.dump());
      ASSERT_EQ(live.size(), 1u) << "after " << i << " datagrams";
    }
    if (i % 100 == 0) std::this_thread::sleep_for(1ms);
  }
  // Keep the heartbeat going past one liveness window after the flood began.
  while (std::chrono::steady_clock::now() - begin < 4s) std::this_thread::sleep_for(100ms);
  const json live = json::parse(listFarsteads(registry, {}).value.dump());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["farsteadId"], "steady");
  // Under 1000 ms means that a hello got through within the last four heartbeat intervals.
  EXPECT_LT(live[0]["lastSeenMsAgo"].get<int>(), 1000);
  EXPECT_TRUE(flood.received().empty());
  peer.stopHeartbeat();
  // Four seconds allow about 16 heartbeats, so 10 acknowledgements leave room for some lost or
  // late ones.
  EXPECT_GE(peer.received().size(), 10u);
}

TEST(DiscoveryLifecycle, StopJoinsTheThreadAndReleasesThePort) {
  FarsteadRegistryOptions options;
  options.port = 0;
  auto first = FarsteadRegistry::start(options);
  ASSERT_TRUE(first.registry) << first.error;
  const std::uint16_t taken = first.registry->port();
  bool named = false;
  // Linux lists each thread of the process in this folder, and its comm file holds the thread's
  // name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    named = named || name == "tess-farstead";
  }
  EXPECT_TRUE(named);

  options.port = taken;
  // The first registry still holds the port, so this start must return an error and no registry.
  const auto clash = FarsteadRegistry::start(options);
  EXPECT_FALSE(clash.registry);
  EXPECT_NE(clash.error.find("Address already in use"), std::string::npos) << clash.error;

  const auto begin = std::chrono::steady_clock::now();
  first.registry->stop();
  // A second stop must return without waiting for a thread that has already ended.
  first.registry->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s) << "stop hangs";
  first.registry.reset();
  // Succeeds only if the stopped registry has given up its socket.
  const auto again = FarsteadRegistry::start(options);
  EXPECT_TRUE(again.registry) << again.error;
}

}  // namespace
}  // namespace tessarine::farstead::testing
