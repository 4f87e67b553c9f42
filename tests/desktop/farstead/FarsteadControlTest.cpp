/*
 * Drives the FARSTEAD control commands against a fake peer and checks both ends of the exchange:
 * the result or message the caller gets, and what the peer saw. ControlTest announces peer A
 * first, so that commands find a live instance and its control port; OwnershipTest adds a sample
 * file for binding. Tests script the peer's answer before issuing a command, and an unscripted
 * peer answers with success. The peer's record of connections and commands grows through a test,
 * so expected counts include earlier calls. Liveness follows the fixture's clock, which tests
 * advance by hand, while socket time-outs run in real time.
 */
#include "FarsteadControlChannel.h"
#include "FarsteadTestSupport.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

namespace tessarine::farstead::testing {
namespace {

// Gives each test a registry that already knows peer A. Tests that need another state, such as a
// stale instance or another control port, start from there.
class ControlTest : public RegistryFixture {
 protected:
  // The base set-up comes first because the hello goes to the port the base fixture provides.
  // Asserting on the announcement stops a test whose commands would have no instance to reach.
  void SetUp() override {
    RegistryFixture::SetUp();
    ASSERT_TRUE(peer.announce(port()));
  }

  // Announces the peer's id with another control port.
  void announceControlPort(std::uint16_t controlPort) {
    json hello = peer.hello();
    hello["control_port"] = controlPort;
    // The count is taken before sending, so one more acknowledgement can only follow this hello.
    // Without the wait, the next command could still go to the old control port.
    const std::size_t acks = peer.received().size();
    peer.send(port(), hello);
    ASSERT_TRUE(peer.waitForDatagrams(acks + 1, 2s));
  }

  // Calls the exchange directly, below the command functions and their owner checks, so no owner
  // has to be set. An empty optional means success; otherwise it holds the message for the user.
  std::optional<std::string> liveSyncFailure() {
    const auto result = sendControlCommand(*registry, "A", {{"type", "set_live_sync"}, {"farstead_id", "A"}});
    return result;
  }

  FakeFarsteadPeer peer{"A"};
};

// One scripted answer and the outcome it must lead to. With prefixOnly set, message is just the
// start of the expected text, for cases whose remainder is the JSON parser's own wording.
struct ExchangeCase {
  const char* name;
  FakeControlAnswer answer;
  std::optional<std::string> message;  // none: success
  bool prefixOnly = false;
};

TEST_F(ControlTest, ReplyDecodingAndEveryExchangeFailure) {
  using End = FakeControlAnswer::End;
  // This comes to 100,021 bytes: 18 before the padding, 100,000 of padding and 3 after it. The
  // reply therefore arrives over several reads yet stays well below the 1 MiB limit (1,048,576
  // bytes) that a later case exceeds.
  const std::string longReply = R"({"ok":true,"pad":")" + std::string(100000, 'x') + "\"}\n";
  const std::vector<ExchangeCase> cases = {
      {"ok with white space and extra members", FakeControlAnswer::raw(" \t{\"ok\":true,\"extra\":[1]}  \r\n"), {}},
      {"ok without a line feed", FakeControlAnswer::raw(R"({"ok":true})"), {}},
      {"reply longer than the read buffer", FakeControlAnswer::raw(longReply), {}},
      {"refused without error", FakeControlAnswer::line(R"({"ok":false})"), "FARSTEAD command failed"},
      {"refused with null error", FakeControlAnswer::line(R"({"ok":false,"error":null})"), "FARSTEAD command failed"},
      {"refused with error", FakeControlAnswer::refused("  Sample is busy "), "  Sample is busy "},
      {"refused with empty error", FakeControlAnswer::refused(""), ""},
      {"two lines, the first counts", FakeControlAnswer::raw("{\"ok\":false,\"error\":\"first\"}\n{\"ok\":true}\n"),
       "first"},
      {"closed without a byte", FakeControlAnswer::closeWithoutByte(),
       "Invalid FARSTEAD reply: parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"missing ok", FakeControlAnswer::line(R"({"error":"x"})"), "Invalid FARSTEAD reply: missing member \"ok\""},
      {"ok of the wrong type", FakeControlAnswer::line(R"({"ok":"yes"})"),
       "Invalid FARSTEAD reply: member \"ok\" is not a boolean"},
      {"error of the wrong type", FakeControlAnswer::line(R"({"ok":false,"error":3})"),
       "Invalid FARSTEAD reply: member \"error\" is not a string"},
      {"not an object", FakeControlAnswer::line("[true]"), "Invalid FARSTEAD reply: the reply is not a JSON object"},
      {"malformed JSON", FakeControlAnswer::line(R"({"ok":tru})"), "Invalid FARSTEAD reply: parse error", true},
      {"invalid UTF-8", FakeControlAnswer::line("{\"ok\":true,\"e\":\"\xc3\x28\"}"),
       "FARSTEAD did not reply: stream did not contain valid UTF-8"},
      {"reset mid-reply", FakeControlAnswer::raw(R"({"ok":tr)", End::Reset),
       "FARSTEAD did not reply: Connection reset by peer"},
      {"reply above 1 MiB", FakeControlAnswer::raw(std::string(2 * 1024 * 1024, ' ')),
       "Invalid FARSTEAD reply: the reply is longer than 1 MiB"},
      {"state nested past the limit, well inside 1 MiB",
       FakeControlAnswer::line("{\"ok\":true,\"state\":" + std::string(200000, '[') + std::string(200000, ']') + "}"),
       "Invalid FARSTEAD reply: the reply nests deeper than 64 levels"},
  };
  // The cases share one registry and one peer, so a failed exchange must also leave nothing behind
  // that disturbs the next one.
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    peer.script(c.answer);
    const auto failure = liveSyncFailure();
    if (!c.message) {
      EXPECT_EQ(failure, std::nullopt);
    } else if (c.prefixOnly) {
      // Asserted rather than expected, because the next line dereferences the optional.
      ASSERT_TRUE(failure);
      EXPECT_TRUE(failure->starts_with(*c.message)) << *failure;
    } else {
      EXPECT_EQ(failure, c.message);
    }
  }
  // One connection per command, never reused.
  EXPECT_EQ(peer.connections(), cases.size());
  // Equal counts show that the peer got the command line in the failing cases too, so those
  // failures arise while the reply is read.
  EXPECT_EQ(peer.requestLines().size(), cases.size());
}

// Covers the two ways a peer can hold a call: sending nothing, and sending so slowly that each
// read still succeeds. The lower bounds prove that the call did wait, the upper ones that it ends.
// These waits add up to more than the 3.5 s an instance lives without a hello, but the fixture's
// clock stands still meanwhile, so the second call still finds peer A.
TEST_F(ControlTest, SilentAndTricklingPeersAreCutOffInTime) {
  peer.script(FakeControlAnswer::silent());
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(liveSyncFailure(), "FARSTEAD did not reply: Connection timed out");
  auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 30s) << "a silent peer holds the call";

  // A byte every second never trips the per-read limit; the overall deadline ends it.
  FakeControlAnswer trickle;
  // Sixty single spaces, one a second, would last 60 s, twice the upper bound below. The spaces
  // are valid leading white space, so the parser has no reason to end the exchange early.
  for (int i = 0; i < 60; ++i) trickle.chunks.push_back({1000ms, " "});
  peer.script(trickle);
  begin = std::chrono::steady_clock::now();
  EXPECT_EQ(liveSyncFailure(), "FARSTEAD did not reply: Connection timed out");
  waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 30s) << "the trickle held the call";
}

// Peer A keeps its id while its hello names another control port, so the same command reaches a
// different endpoint each time. A closed port is refused, while a listener that does not accept
// runs into the time-out. Both messages speak of connecting, not of a missing reply, which tells
// the user at which stage the exchange ended.
TEST_F(ControlTest, ConnectionFailures) {
  const fakes::FakeClosedPort closed;
  announceControlPort(closed.port());
  const auto refused = liveSyncFailure();
  EXPECT_EQ(refused, "Could not connect to FARSTEAD: Connection refused");

  fakes::FakeUnacceptingListener unaccepting;
  announceControlPort(unaccepting.port());
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(liveSyncFailure(), "Could not connect to FARSTEAD: Connection timed out");
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 30s) << "an unaccepting listener holds the call";
}

TEST_F(ControlTest, AStaleInstanceGetsNoConnection) {
  // An instance lives 3500 ms after its last hello, so 3600 ms puts it 100 ms past the limit. The
  // liveness check comes before the connection, which is why the peer counts none.
  clock.advance(3600ms);
  EXPECT_EQ(liveSyncFailure(), "FARSTEAD is no longer online");
  EXPECT_EQ(failure(getFarsteadState, {{"farsteadId", "A"}}), "FARSTEAD is no longer online");
  EXPECT_EQ(peer.connections(), 0u);
}

// Compares the exact bytes sent: keys in alphabetical order, no spaces, and one line feed at the
// end of each command. Absent options and those given as null, here cpuFriendlyMode, are left out
// of the line.
TEST_F(ControlTest, CommandLinesAreSortedCompactJsonWithShortestNumbers) {
  run(setFarsteadPitchMode, {{"farsteadId", "A"}, {"preserveDuration", false}});
  // Numbers are clamped and pass through single precision. Portamento 5000 becomes 1000.0, attack
  // -5 becomes 0.0 and sustain 2 becomes 1.0. Decay 0.1 has no exact single-precision value and
  // goes out as 0.10000000149011612, while 250.5 is exact and stays as it is.
  run(setFarsteadPitchMode, {{"farsteadId", "A"},
                             {"preserveDuration", true},
                             {"legato", true},
                             {"polyphonic", false},
                             {"cpuFriendlyMode", nullptr},
                             {"portamentoMs", 5000},
                             {"attackMs", -5},
                             {"decayMs", 0.1},
                             {"sustain", 2},
                             {"releaseMs", 250.5}});
  // 1e39 is beyond single precision, whose largest value is about 3.4e38. Portamento still clamps
  // it to 1000.0; the other four numbers are refused in that case, as the next test shows.
  run(setFarsteadPitchMode, {{"farsteadId", "A"}, {"preserveDuration", true}, {"portamentoMs", 1e39}});
  // Sets the owner in the registry without a bind, so no command reaches the peer and the expected
  // list holds just the four lines.
  registry->setOwner("A", "m");
  // The settings travel as an opaque string: text that is not JSON is accepted, and its outer
  // spaces, quotes and line feed arrive unchanged after JSON escaping.
  run(updateFarsteadProcessing, {{"farsteadId", "A"}, {"ownerId", "m"}, {"settingsJson", " not \"json\"\n\u00e9 "}});
  const std::vector<std::string> expected = {
      "{\"farstead_id\":\"A\",\"preserve_duration\":false,\"type\":\"set_pitch_mode\"}\n",
      "{\"attack_ms\":0.0,\"decay_ms\":0.10000000149011612,\"farstead_id\":\"A\",\"legato\":true,"
      "\"polyphonic\":false,\"portamento_ms\":1000.0,\"preserve_duration\":true,\"release_ms\":250.5,"
      "\"sustain\":1.0,\"type\":\"set_pitch_mode\"}\n",
      "{\"farstead_id\":\"A\",\"portamento_ms\":1000.0,\"preserve_duration\":true,\"type\":\"set_pitch_mode\"}\n",
      "{\"farstead_id\":\"A\",\"settings_json\":\" not \\\"json\\\"\\n\u00e9 \",\"type\":\"update_processing\"}\n",
  };
  EXPECT_EQ(peer.requestLines(), expected);
}

// The range check precedes clamping: attack -5 becomes 0.0 above, but -1e39 is an error. The
// message uses the name sent to the peer, so the argument releaseMs is reported as release_ms. No
// connection is made for a refused command.
TEST_F(ControlTest, PitchModeRejectsNumbersBeyondSinglePrecision) {
  for (const char* key : {"attackMs", "decayMs", "sustain", "releaseMs"}) {
    const std::string message = failure(setFarsteadPitchMode, {{"farsteadId", "A"}, {"preserveDuration", true}, {key, -1e39}});
    EXPECT_TRUE(message.starts_with("Invalid FARSTEAD ")) << message;
  }
  EXPECT_EQ(failure(setFarsteadPitchMode, {{"farsteadId", "A"}, {"preserveDuration", true}, {"sustain", 1e300}}),
            "Invalid FARSTEAD sustain");
  EXPECT_EQ(failure(setFarsteadPitchMode, {{"farsteadId", "A"}, {"preserveDuration", true}, {"releaseMs", 1e39}}),
            "Invalid FARSTEAD release_ms");
  EXPECT_EQ(peer.connections(), 0u);
}

// The reply's state is rebuilt rather than passed through: the unknown member "ignored"
// disappears, and a null sample name stays null. Integers given for the decimal settings gain a
// fraction, so attack 5 reads 5.0.
TEST_F(ControlTest, ModeStateIsReadFromTheReply) {
  const json state = {{"persistentId", "p-1"}, {"sampleName", nullptr},  {"preserveDuration", true},
                      {"polyphonic", false},   {"cpuFriendlyMode", true}, {"legato", false},
                      {"portamentoMs", 0.1},   {"attackMs", 5},           {"decayMs", 120.25},
                      {"sustain", 0.7},        {"releaseMs", 300},        {"ignored", "x"}};
  peer.script(FakeControlAnswer::state(state));
  const FarsteadCommandResult result = getFarsteadState(*registry, {{"farsteadId", "A"}});
  ASSERT_TRUE(result.ok) << result.message;
  // Comparing the dumped text instead of JSON values also pins the order of the members and the
  // spelling of the numbers.
  EXPECT_EQ(result.value.dump(),
            R"({"persistentId":"p-1","sampleName":null,"preserveDuration":true,"polyphonic":false,)"
            R"("cpuFriendlyMode":true,"legato":false,"portamentoMs":0.1,"attackMs":5.0,"decayMs":120.25,)"
            R"("sustain":0.7,"releaseMs":300.0})");
  EXPECT_EQ(peer.requestLines().back(), "{\"farstead_id\":\"A\",\"type\":\"get_state\"}\n");

  json noPersistentId = state;
  noPersistentId.erase("persistentId");
  json wrongType = state;
  wrongType["legato"] = "no";
  // A state that is null and one that is absent give the same message. A state that is present but
  // malformed gets another message, which names the member at fault, and a refusal passes on the
  // peer's own error text.
  const std::vector<std::pair<FakeControlAnswer, std::string>> failures = {
      {FakeControlAnswer::line(R"({"ok":true,"state":null})"), "FARSTEAD returned no mode settings"},
      {FakeControlAnswer::ok(), "FARSTEAD returned no mode settings"},
      {FakeControlAnswer::state(noPersistentId),
       "FARSTEAD mode settings are unavailable: missing member \"persistentId\""},
      {FakeControlAnswer::state(wrongType), "FARSTEAD mode settings are unavailable: member \"legato\" is not a boolean"},
      {FakeControlAnswer::state(7), "FARSTEAD mode settings are unavailable: the mode settings are not a JSON object"},
      {FakeControlAnswer::refused("busy"), "busy"},
  };
  for (const auto& [answer, message] : failures) {
    peer.script(answer);
    EXPECT_EQ(failure(getFarsteadState, {{"farsteadId", "A"}}), message);
  }
}

// Adds a real file to the control fixture, because a bind checks the path on disk before it sends
// anything.
class OwnershipTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    sample = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "Kick 01.wav";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test uses it. Four bytes are enough, as the peer receives the path and not the contents.
    std::ofstream(sample) << "RIFF";
  }
  void TearDown() override { std::filesystem::remove(sample); }

  json bindArgs(const std::string& owner, bool take) {
    return {{"farsteadId", "A"}, {"inputPath", sample.string()}, {"ownerId", owner}, {"takeOwnership", take}};
  }
  // Lists the command types in the order received since the test began, which lets a test prove
  // both the sequence and that a refused call added nothing.
  std::vector<std::string> sentTypes() {
    std::vector<std::string> types;
    for (const json& command : peer.commands()) types.push_back(command.value("type", "?"));
    return types;
  }

  std::filesystem::path sample;
};

// A new owner must not inherit the previous one's state, so live sync is switched off and
// processing cleared before the sample loads. A bind by the current owner skips both steps.
TEST_F(OwnershipTest, TakingOwnershipResetsTheInstanceInOrder) {
  run(bindFarsteadSample, bindArgs("module-a", true));
  EXPECT_EQ(sentTypes(), (std::vector<std::string>{"set_live_sync", "clear_processing", "load_sample"}));
  EXPECT_EQ(peer.commands()[0]["enabled"], false);
  EXPECT_EQ(peer.commands()[2]["path"], sample.string());
  // No sample name was given, so the file name stands in for it.
  EXPECT_EQ(peer.commands()[2]["sample_name"], "Kick 01.wav");

  run(bindFarsteadSample, bindArgs("module-b", true));
  EXPECT_EQ(registry->owner("A"), "module-b");
  // The former owner is locked out at once, both from live sync and from a bind that does not take
  // ownership.
  EXPECT_EQ(failure(setFarsteadLiveSync, {{"farsteadId", "A"}, {"enabled", true}, {"ownerId", "module-a"}}),
            "FARSTEAD ownership has moved to another TESSARINE module");
  EXPECT_EQ(failure(bindFarsteadSample, bindArgs("module-a", false)),
            "FARSTEAD ownership has moved to another TESSARINE module");

  // The owner binding again only loads.
  json args = bindArgs("module-b", true);
  // Outer spaces are trimmed and the tab is dropped without a replacement, so "  Snare\tHit  "
  // arrives as "SnareHit".
  args["sampleName"] = "  Snare\tHit  ";
  run(bindFarsteadSample, args);
  // Three commands for each of the two takeovers and one for the repeated bind make seven.
  EXPECT_EQ(sentTypes(), (std::vector<std::string>{"set_live_sync", "clear_processing", "load_sample", "set_live_sync",
                                                   "clear_processing", "load_sample", "load_sample"}));
  EXPECT_EQ(peer.commands().back()["sample_name"], "SnareHit");

  const json info = list()[0];
  EXPECT_EQ(info["ownerId"], "module-b");
  // The registry shows the bound name straight away, before the instance reports one itself.
  EXPECT_EQ(info["sampleName"], "SnareHit");
  // The instance's next hello reports its own sample name (here none).
  ASSERT_TRUE(peer.announce(port()));
  EXPECT_EQ(list()[0]["sampleName"], nullptr);
  // A hello replaces the sample name but leaves the owner alone.
  EXPECT_EQ(list()[0]["ownerId"], "module-b");
}

// Ownership changes hands only if the exchanges succeed. Otherwise a module could own an instance
// that still runs with the other module's settings.
TEST_F(OwnershipTest, AFailedResetLeavesOwnershipAndSendsNothingMore) {
  run(bindFarsteadSample, bindArgs("module-a", true));
  peer.script(FakeControlAnswer::refused("live sync is locked"));
  EXPECT_EQ(failure(bindFarsteadSample, bindArgs("module-b", true)), "live sync is locked");
  // Three commands come from the first bind and one from the refused live-sync reset; clearing and
  // loading were not attempted.
  EXPECT_EQ(sentTypes().size(), 4u);
  EXPECT_EQ(registry->owner("A"), "module-a");

  // A failed load keeps the owner too.
  peer.script(FakeControlAnswer::refused("cannot decode"));
  EXPECT_EQ(failure(bindFarsteadSample, bindArgs("module-a", false)), "cannot decode");
  EXPECT_EQ(registry->owner("A"), "module-a");
}

// Pins which message wins when several things are wrong, and that a refused call sends nothing. An
// instance without an owner gives "not owned", one owned by somebody else gives "has moved".
TEST_F(OwnershipTest, ChecksBeforeAnythingIsSent) {
  EXPECT_EQ(failure(bindFarsteadSample, bindArgs("module-a", false)), "FARSTEAD is not owned by this TESSARINE module");
  EXPECT_EQ(failure(setFarsteadLiveSync, {{"farsteadId", "A"}, {"enabled", true}, {"ownerId", "m"}}),
            "FARSTEAD is not owned by this TESSARINE module");
  EXPECT_EQ(failure(clearFarsteadProcessing, {{"farsteadId", "A"}, {"ownerId", "m"}}),
            "FARSTEAD is not owned by this TESSARINE module");
  EXPECT_EQ(failure(bindFarsteadSample, bindArgs(" \t ", true)), "FARSTEAD owner is missing");
  json folder = bindArgs("module-a", true);
  folder["inputPath"] = sample.parent_path().string();
  EXPECT_EQ(failure(bindFarsteadSample, folder), "The sample file no longer exists");
  // Both the owner and the file are wrong here, and the file is reported, so its check comes
  // before the owner check.
  json gone = bindArgs(" \t ", true);
  gone["inputPath"] = sample.string() + ".deleted";
  EXPECT_EQ(failure(bindFarsteadSample, gone), "The sample file no longer exists");
  // Nobody owns the instance, yet the message is about the settings: empty settings are refused
  // before ownership is looked at.
  EXPECT_EQ(failure(updateFarsteadProcessing, {{"farsteadId", "A"}, {"ownerId", "m"}, {"settingsJson", " \n "}}),
            "Processing settings are empty");
  // A missing argument and one of the wrong type must fail with some message; the wording is left
  // open here.
  EXPECT_EQ(failure(bindFarsteadSample, {{"farsteadId", "A"}, {"ownerId", "m"}}).empty(), false);
  EXPECT_EQ(failure(setFarsteadLiveSync, {{"farsteadId", "A"}, {"enabled", "yes"}, {"ownerId", "m"}}).empty(), false);

  // Owner ids are compared exactly, spaces included.
  run(bindFarsteadSample, bindArgs(" module ", true));
  EXPECT_EQ(failure(clearFarsteadProcessing, {{"farsteadId", "A"}, {"ownerId", "module"}}),
            "FARSTEAD ownership has moved to another TESSARINE module");
  run(clearFarsteadProcessing, {{"farsteadId", "A"}, {"ownerId", " module "}});
  // The list holds the successful bind and clear and nothing else, which proves that the refused
  // calls above did not reach the peer.
  EXPECT_EQ(sentTypes(), (std::vector<std::string>{"set_live_sync", "clear_processing", "load_sample", "clear_processing"}));
}

// An unbind by a module that is not the owner succeeds quietly with null and sends nothing, so a
// module may clean up late without disturbing its successor. The owner's unbind sends clear_sample
// and drops both the owner and the sample name.
TEST_F(OwnershipTest, UnbindReleasesOnlyForTheOwner) {
  run(bindFarsteadSample, bindArgs("module-a", true));
  EXPECT_TRUE(run(unbindFarstead, {{"farsteadId", "A"}, {"ownerId", "module-b"}}).is_null());
  EXPECT_EQ(sentTypes().size(), 3u);

  run(unbindFarstead, {{"farsteadId", "A"}, {"ownerId", "module-a"}});
  EXPECT_EQ(sentTypes().back(), "clear_sample");
  const json info = list()[0];
  EXPECT_EQ(info["ownerId"], nullptr);
  EXPECT_EQ(info["sampleName"], nullptr);
}

// The owner record outlives the silent instance until a sweep. The first unbind still finds the
// record, tries the exchange and fails; the second finds no owner and returns null like any unbind
// by a non-owner. The command count stays at the bind's three.
TEST_F(OwnershipTest, UnbindOfASilentOwnedInstance) {
  run(bindFarsteadSample, bindArgs("module-a", true));
  clock.advance(3600ms);
  EXPECT_EQ(failure(unbindFarstead, {{"farsteadId", "A"}, {"ownerId", "module-a"}}), "FARSTEAD is no longer online");
  // That exchange swept the instance and its owner record.
  EXPECT_TRUE(run(unbindFarstead, {{"farsteadId", "A"}, {"ownerId", "module-a"}}).is_null());
  EXPECT_EQ(sentTypes().size(), 3u);
}

// An exception that leaves a scope holding the control lock marks the lock as poisoned, and later
// commands that need it are refused instead of working on half-changed state.
TEST_F(OwnershipTest, APoisonedControlLockStopsOnlyTheOwnershipCommands) {
  run(bindFarsteadSample, bindArgs("module-a", true));
  EXPECT_THROW(
      {
        const auto guard = registry->control().acquire();
        throw std::runtime_error("holder ended abnormally");
      },
      std::runtime_error);
  // Taking ownership and binding as the owner follow different paths, and both need the lock.
  for (const json& args : {bindArgs("module-a", true), bindArgs("module-a", false)}) {
    EXPECT_EQ(failure(bindFarsteadSample, args), "FARSTEAD control is unavailable");
  }
  EXPECT_EQ(failure(unbindFarstead, {{"farsteadId", "A"}, {"ownerId", "module-a"}}), "FARSTEAD control is unavailable");
  EXPECT_EQ(failure(setFarsteadLiveSync, {{"farsteadId", "A"}, {"enabled", true}, {"ownerId", "module-a"}}),
            "FARSTEAD control is unavailable");
  EXPECT_EQ(failure(clearFarsteadProcessing, {{"farsteadId", "A"}, {"ownerId", "module-a"}}),
            "FARSTEAD control is unavailable");
  EXPECT_EQ(failure(updateFarsteadProcessing, {{"farsteadId", "A"}, {"ownerId", "module-a"}, {"settingsJson", "{}"}}),
            "FARSTEAD control is unavailable");
  // Pitch mode involves no ownership, so it still reaches the peer after the lock is lost.
  run(setFarsteadPitchMode, {{"farsteadId", "A"}, {"preserveDuration", true}});
  EXPECT_EQ(sentTypes().back(), "set_pitch_mode");
}

// The byte 0xFF cannot occur in UTF-8, so the command has no valid JSON form. The text is checked
// before the socket opens, hence no connection.
TEST_F(ControlTest, TextThatIsNotUtf8IsRefusedBeforeConnecting) {
  const auto failure =
      sendControlCommand(*registry, "A", {{"type", "load_sample"}, {"farstead_id", "A"}, {"path", "/x/\xff.wav"}});
  EXPECT_EQ(failure, "Could not send FARSTEAD command: the command holds text that is not valid UTF-8");
  EXPECT_EQ(peer.connections(), 0u);
}

// A bind waits for its peer over the network, and listing and telemetry must not wait with it. The
// test holds a bind open on one thread and queries the registry from another.
TEST_F(OwnershipTest, ListingAnswersWhileABindWaitsOnASilentPeer) {
  peer.script(FakeControlAnswer::silent());
  auto bind = std::async(std::launch::async, [&] { return bindFarsteadSample(*registry, bindArgs("module-a", true)); });
  // Without this wait the listing could run before the bind has reached the peer, and the test
  // would prove nothing.
  ASSERT_TRUE(peer.waitForConnections(1, 2s));
  const json live = list();
  EXPECT_EQ(live.size(), 1u);
  EXPECT_TRUE(telemetryOf("A").is_null());
  // The bind is still pending after both queries have returned, so they did overlap with it.
  EXPECT_EQ(bind.wait_for(0s), std::future_status::timeout);
  // Waits for the bind to run into its time-out, which also ends its use of the registry and the
  // peer before the fixture goes away.
  EXPECT_EQ(bind.get().message, "FARSTEAD did not reply: Connection timed out");
}

}  // namespace
}  // namespace tessarine::farstead::testing

namespace tessarine::farstead::testing {
namespace {

// Commands are collected through the callback and then called by name, as a host would do.
TEST_F(ControlTest, RegistrationHandsOverTheNineCommands) {
  std::map<std::string, FarsteadCommandFunction> commands;
  registerFarsteadCommands([&](std::string_view name, FarsteadCommandFunction run) { commands.emplace(name, run); });
  std::vector<std::string> names;
  for (const auto& [name, run] : commands) names.push_back(name);
  // The map sorts its keys, so the expected names are alphabetical whatever the order of
  // registration.
  EXPECT_EQ(names, (std::vector<std::string>{"bind_farstead_sample", "clear_farstead_processing", "get_farstead_state",
                                              "get_farstead_telemetry", "list_farsteads", "set_farstead_live_sync",
                                              "set_farstead_pitch_mode", "unbind_farstead",
                                              "update_farstead_processing"}));
  // Listing takes no arguments and accepts null in their place, whereas telemetry without its id
  // fails with a message that names both the command and the argument.
  const FarsteadCommandResult listed = commands.at("list_farsteads")(*registry, nullptr);
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.value.size(), 1u);
  const FarsteadCommandResult missing = commands.at("get_farstead_telemetry")(*registry, json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, "Command get_farstead_telemetry is missing the argument farsteadId");
}

}  // namespace
}  // namespace tessarine::farstead::testing
