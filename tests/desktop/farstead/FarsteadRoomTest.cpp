// The plug-in link inside the desktop application: the discovery step on the
// protocol port, and the nine commands through the real command registry
// against the fake peer.
#include "FakeFarsteadPeer.h"
#include "FarsteadRegistry.h"
#include "FarsteadRoom.h"

#include "../shell/CommandHarness.h"
#include "../shell/RoomHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessarine::farstead {
namespace {

using namespace std::chrono_literals;
using fakes::FakeControlAnswer;
using fakes::FakeFarsteadPeer;
using platform::Json;
using testing_support::call;

// Hands the registration function to the shared base, whose commands, setupSteps and exitSteps the
// tests then read or run themselves.
struct Room : testing_support::RegisteredRoom {
  Room() : RegisteredRoom(registerFarsteadRoom) {}
};

auto buildApp = testing_support::buildTestApp;

// Runs the setup steps on a fresh application before each test and the exit steps after it. The
// registry therefore holds the fixed port for the length of a test, and two of these tests running
// at once on one machine would collide on it.
class FarsteadRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = buildApp();
    ASSERT_TRUE(app);
    ::testing::internal::CaptureStdout();
    // An empty result means that each step succeeded; otherwise it carries the message that ends
    // the start, as the last test shows.
    const auto failure = shell::runSetupSteps(room.setupSteps, *app);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(failure, std::nullopt);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, where app may still be null.
    if (app) shell::runExitSteps(room.exitSteps, app->states());
  }
  // Sends one command with the application's states and pools and waits for its answer. A refused
  // command still counts as an answer, with ok false and the message in payload, so callers check
  // ok themselves. With no answer at all the test is marked failed and an empty Answer is
  // returned, which lets the caller go on without a crash.
  testing_support::Answer run(const std::string& name, Json args = Json::object()) {
    auto answer = call(room.commands, name, std::move(args), {&app->states(), &app->pools(), app.get()});
    EXPECT_TRUE(answer) << name;
    return answer.value_or(testing_support::Answer{});
  }

  Room room;
  std::unique_ptr<platform::Application> app;
};

TEST(FarsteadRoom, RegistersTheNineCommandsAndTheDiscoveryStep) {
  Room room;
  // The names must come back in alphabetical order, so a new command belongs at its sorted place
  // in this list.
  const std::vector<std::string> expected = {
      "bind_farstead_sample",   "clear_farstead_processing", "get_farstead_state",
      "get_farstead_telemetry", "list_farsteads",            "set_farstead_live_sync",
      "set_farstead_pitch_mode", "unbind_farstead",          "update_farstead_processing"};
  EXPECT_EQ(room.commands.names(), expected);
  ASSERT_EQ(room.setupSteps.size(), 1u);
  EXPECT_EQ(room.setupSteps[0].order, 300);
  ASSERT_EQ(room.exitSteps.size(), 1u);
  // The exit step has to cope with states that hold no registry, which is what a start that failed
  // to bind leaves behind.
  platform::ManagedStates empty;
  room.exitSteps[0].run(empty);

  // Called without an environment, the command finds no registry. It must answer with an error
  // that names the missing type instead of giving no answer.
  const auto missing = call(room.commands, "list_farsteads");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_NE(missing->payload.find("FarsteadRegistry"), std::string::npos) << missing->payload;
}

TEST_F(FarsteadRoomTest, ListingAndTelemetryKeepTheirKeyOrderAndShortestNumbers) {
  ASSERT_TRUE(app->state<FarsteadRegistry>());
  EXPECT_EQ(app->state<FarsteadRegistry>()->port(), kFarsteadDiscoveryPort);
  EXPECT_EQ(run("list_farsteads").payload, "[]");

  FakeFarsteadPeer peer("A");
  ASSERT_TRUE(peer.announce(kFarsteadDiscoveryPort));
  Json packet = peer.telemetry();
  // 0.1 has no exact binary form, so it shows whether the number is written in its shortest text:
  // a single-precision value widened directly would appear as 0.10000000149011612.
  packet["velocity"] = 0.1;
  peer.send(kFarsteadDiscoveryPort, packet);
  // The second announcement is a barrier: its acknowledgement comes after the telemetry sent
  // before it was taken, so the commands below can't run too early.
  ASSERT_TRUE(peer.announce(kFarsteadDiscoveryPort));

  const auto listed = run("list_farsteads");
  ASSERT_TRUE(listed.ok) << listed.payload;
  // The listing is compared in pieces because the values of persistentId and lastSeenMsAgo between
  // them aren't fixed by the test. The pieces still pin the key order.
  EXPECT_TRUE(listed.payload.starts_with(
      R"([{"farsteadId":"A","persistentId":)"))
      << listed.payload;
  EXPECT_NE(listed.payload.find(R"(,"slot":1,"displayName":"FARSTEAD 01","connected":true,"lastSeenMsAgo":)"),
            std::string::npos)
      << listed.payload;
  EXPECT_TRUE(listed.payload.ends_with(R"(,"ownerId":null}])")) << listed.payload;

  const auto telemetry = run("get_farstead_telemetry", {{"farsteadId", "A"}});
  ASSERT_TRUE(telemetry.ok) << telemetry.payload;
  EXPECT_TRUE(telemetry.payload.starts_with(R"({"farsteadId":"A","playing":true,"bpm":120.0,"timeInSamples":96000,"ppqPosition":4.0,)")) << telemetry.payload;
  EXPECT_NE(telemetry.payload.find(R"("loopPhase":0.25,"midiNote":60,"noteName":"C4","velocity":0.1,"pitchBend":0.0,)"),
            std::string::npos)
      << telemetry.payload;
  // An id that no peer has announced is no error; the answer is null.
  EXPECT_EQ(run("get_farstead_telemetry", {{"farsteadId", "B"}}).payload, "null");
}

TEST_F(FarsteadRoomTest, ListingAndTelemetryAnswerWhileAControlCommandWaitsOnASilentPlugIn) {
  FakeFarsteadPeer peer("A");
  ASSERT_TRUE(peer.announce(kFarsteadDiscoveryPort));
  peer.send(kFarsteadDiscoveryPort, peer.telemetry());
  ASSERT_TRUE(peer.announce(kFarsteadDiscoveryPort));  // acknowledged after the telemetry was taken
  // The peer goes on sending heartbeats while its control side stays silent, so only the control
  // command is held up.
  peer.startHeartbeat(kFarsteadDiscoveryPort, 500ms);
  peer.script(FakeControlAnswer::silent());
  const shell::CommandEnvironment env{&app->states(), &app->pools(), app.get()};
  // send returns at once with a handle, unlike run, which waits for the answer. The handle's count
  // stays at 0 until the command has answered.
  const auto held = testing_support::send(room.commands, "get_farstead_state", {{"farsteadId", "A"}}, env);
  // Without this wait the polls could finish before the control command had begun, and the test
  // would pass without proving anything.
  ASSERT_TRUE(peer.waitForConnections(1, 30s)) << "the control command reached the plug-in";

  const std::pair<const char*, Json> polls[] = {{"list_farsteads", Json::object()},
                                                {"get_farstead_telemetry", {{"farsteadId", "A"}}}};
  for (const auto& [name, args] : polls) {
    const auto answer = testing_support::send(room.commands, name, args, env)->waitFor(30s);
    ASSERT_TRUE(answer) << name;
    EXPECT_TRUE(answer->ok) << name << ": " << answer->payload;
    EXPECT_NE(answer->payload.find(R"("farsteadId":"A")"), std::string::npos) << name << ": " << answer->payload;
    // Checked after each poll: a count of 0 shows that the poll was answered while the control
    // command was still pending, so it didn't queue behind it.
    EXPECT_EQ(held->current().count, 0) << name << " waited for the control command";
  }
  // The peer never replies, so this answer can only come from a limit on the waiting side, and it
  // has to be a failure.
  const auto ended = held->waitFor(30s);
  ASSERT_TRUE(ended) << "the silent plug-in's command ends by its own limit";
  EXPECT_FALSE(ended->ok);
  peer.stopHeartbeat();
}

TEST_F(FarsteadRoomTest, ArgumentsAreDecodedByTheRegistryAndNothingIsSent) {
  FakeFarsteadPeer peer("A");
  ASSERT_TRUE(peer.announce(kFarsteadDiscoveryPort));
  struct Case {
    const char* command;
    Json args;
    const char* message;
  };
  // Each row has one bad argument, either missing or of the wrong type, and the message names the
  // command, the argument, the expected type and what was given. Values aren't converted: the
  // number 1 is no boolean and the text "5" is no number.
  const std::vector<Case> cases = {
      {"get_farstead_telemetry", Json::object(),
       "Command get_farstead_telemetry received an invalid argument `farsteadId`: expected a text, got nothing"},
      {"set_farstead_live_sync", {{"farsteadId", "A"}, {"enabled", "yes"}, {"ownerId", "m"}},
       "Command set_farstead_live_sync received an invalid argument `enabled`: expected a boolean, got string"},
      {"bind_farstead_sample", {{"farsteadId", "A"}, {"inputPath", "/x"}, {"ownerId", "m"}, {"takeOwnership", 1}},
       "Command bind_farstead_sample received an invalid argument `takeOwnership`: expected a boolean, got the "
       "number 1"},
      {"set_farstead_pitch_mode", {{"farsteadId", "A"}, {"preserveDuration", true}, {"attackMs", "5"}},
       "Command set_farstead_pitch_mode received an invalid argument `attackMs`: expected a number, got string"},
      {"update_farstead_processing", {{"farsteadId", "A"}, {"settingsJson", Json::object()}, {"ownerId", "m"}},
       "Command update_farstead_processing received an invalid argument `settingsJson`: expected a text, got object"},
  };
  for (const auto& c : cases) {
    const auto answer = run(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.payload, c.message) << c.command;
  }
  // The peer was announced under the id used in the rows, so a command that got past decoding
  // would have had a plug-in to connect to.
  EXPECT_EQ(peer.connections(), 0u) << "a refused command opens no connection";
}

// Follows one owner through the link: a change is refused before ownership, binding with
// takeOwnership claims the plug-in, the state is read back, and unbinding ends it. The peer's
// record of received commands is compared last.
TEST_F(FarsteadRoomTest, OwnershipRoundTripOnTheWire) {
  FakeFarsteadPeer peer("A");
  ASSERT_TRUE(peer.announce(kFarsteadDiscoveryPort));
  const auto sample = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "kick.wav";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the bind command uses its path.
  std::ofstream(sample) << "RIFF";

  // m1 owns nothing yet, so even this caller's own id is refused until the bind below takes
  // ownership.
  EXPECT_EQ(run("set_farstead_live_sync", {{"farsteadId", "A"}, {"enabled", true}, {"ownerId", "m1"}}).payload,
            "FARSTEAD is not owned by this TESSARINE module");
  // A null sampleName counts as not given, so the name comes from the path and the listing shows
  // kick.wav.
  const auto bound = run("bind_farstead_sample", {{"farsteadId", "A"},
                                                  {"inputPath", sample.string()},
                                                  {"ownerId", "m1"},
                                                  {"takeOwnership", true},
                                                  {"sampleName", nullptr}});
  EXPECT_TRUE(bound.ok) << bound.payload;
  // A command that succeeds without a value answers with the JSON text null.
  EXPECT_EQ(bound.payload, "null");
  const Json listed = Json::parse(run("list_farsteads").payload);
  EXPECT_EQ(listed[0]["ownerId"], "m1");
  EXPECT_EQ(listed[0]["sampleName"], "kick.wav");

  // Queued before the call so that the peer has this reply ready for get_state. decayMs and
  // releaseMs are given as whole numbers on purpose of the comparison below.
  peer.script(FakeControlAnswer::state({{"persistentId", "P"},
                                        {"sampleName", "kick.wav"},
                                        {"preserveDuration", true},
                                        {"polyphonic", false},
                                        {"cpuFriendlyMode", false},
                                        {"legato", true},
                                        {"portamentoMs", 12.5},
                                        {"attackMs", 0.1},
                                        {"decayMs", 100},
                                        {"sustain", 0.7},
                                        {"releaseMs", 250}}));
  const auto state = run("get_farstead_state", {{"farsteadId", "A"}});
  ASSERT_TRUE(state.ok) << state.payload;
  // The text is compared whole, so key order and number form both count: the integers 100 and 250
  // come out as 100.0 and 250.0, and 0.1 stays 0.1.
  EXPECT_EQ(state.payload,
            R"({"persistentId":"P","sampleName":"kick.wav","preserveDuration":true,"polyphonic":false,)"
            R"("cpuFriendlyMode":false,"legato":true,"portamentoMs":12.5,"attackMs":0.1,"decayMs":100.0,)"
            R"("sustain":0.7,"releaseMs":250.0})");
  EXPECT_TRUE(run("unbind_farstead", {{"farsteadId", "A"}, {"ownerId", "m1"}}).ok);

  std::vector<std::string> types;
  for (const auto& command : peer.commands()) types.push_back(command.value("type", ""));
  // Exactly these five commands may reach the peer, in this order, over all the calls above.
  // Unbinding is the last call and arrives as clear_sample.
  EXPECT_EQ(types, (std::vector<std::string>{"set_live_sync", "clear_processing", "load_sample", "get_state",
                                             "clear_sample"}));
}

TEST_F(FarsteadRoomTest, ExitStopsDiscovery) {
  shell::runExitSteps(room.exitSteps, app->states());
  // The second run must be harmless, since TearDown runs the same steps once more.
  shell::runExitSteps(room.exitSteps, app->states());
  FakeFarsteadPeer peer("A");
  // No reply is expected, so the wait is cut to 300 ms.
  EXPECT_FALSE(peer.announce(kFarsteadDiscoveryPort, 300ms)) << "no acknowledgement after exit";
}

// Occupies the port with a separate registry first, so the room's own setup step fails to bind.
// The bind message must come out of runSetupSteps unchanged, and no registry may be left in the
// application's states.
TEST(FarsteadRoomSetup, APortInUseEndsStartUpWithTheDiscoveryMessage) {
  ::testing::internal::CaptureStdout();
  FarsteadStartResult holder = FarsteadRegistry::start();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(holder.registry) << holder.error;
  auto app = buildApp();
  ASSERT_TRUE(app);
  Room room;
  EXPECT_EQ(shell::runSetupSteps(room.setupSteps, *app),
            "FARSTEAD discovery could not bind 127.0.0.1:45831: Address already in use");
  EXPECT_FALSE(app->state<FarsteadRegistry>());
  holder.registry->stop();
}

}  // namespace
}  // namespace tessarine::farstead
