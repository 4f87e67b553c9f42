/*
 * Parses one datagram as JSON, picks a decoder by its "type" member and fills a hello or a
 * telemetry packet. The small readers throw Invalid on the first member that is missing or unfit,
 * and decodeFarsteadDatagram catches it, so a half-filled packet never gets out. Unknown types and
 * failed checks end in the same std::monostate, without a reason.
 */
#include "FarsteadDatagrams.h"

#include "FarsteadJson.h"
#include "unicode_text/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace tessarine::farstead {
namespace {

using nlohmann::json;

// Any failed read makes the whole datagram invalid.
struct Invalid {};

// Only absence is tested here; a null member is returned and then fails the type check of the
// reader that receives it.
const json& member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw Invalid{};
  return *it;
}

const json* optionalMember(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Only JSON integers (never 2.0) inside [low, high].
std::int64_t integer(const json& value, std::int64_t low, std::int64_t high) {
  // The parser stores non-negative integers as unsigned, so the upper bound is compared before the
  // cast; 18446744073709551615 would otherwise turn into -1. No lower check is needed, since every
  // caller passes a low of 0 or less.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(high)) throw Invalid{};
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < low || v > high) throw Invalid{};
    return v;
  }
  throw Invalid{};
}

double number(const json& value) {
  if (!value.is_number()) throw Invalid{};
  return value.get<double>();
}

// The reference points into the parsed document, so callers copy the text before that document
// goes away.
const std::string& string(const json& value) {
  if (!value.is_string()) throw Invalid{};
  return value.get_ref<const std::string&>();
}

// Absent and null give no value, but a member of another type still makes the whole datagram
// invalid.
std::optional<std::string> optionalString(const json& object, const char* key) {
  const json* value = optionalMember(object, key);
  if (value == nullptr) return std::nullopt;
  return string(*value);
}

// A different version, such as 3, answers false, while a missing or non-integer version throws;
// both lead to std::monostate.
bool protocolIsCurrent(const json& object) {
  return integer(member(object, "protocol"), 0, std::numeric_limits<std::uint32_t>::max()) == kFarsteadProtocol;
}

FarsteadDatagram decodeHello(const json& object) {
  FarsteadHello hello;
  const bool current = protocolIsCurrent(object);
  hello.farsteadId = string(member(object, "farstead_id"));
  // The range check makes the narrowing cast lossless. Port 0 is within the range and is turned
  // down by the last test, as no connection can be made to it.
  hello.controlPort = static_cast<std::uint16_t>(integer(member(object, "control_port"), 0, 65535));
  hello.persistentId = optionalString(object, "persistent_id");
  hello.sampleName = optionalString(object, "sample_name");
  // Runs before the hello is returned, so a name of nothing but white space is handled just like
  // one that was not sent.
  if (hello.sampleName && !text::has_non_white_space(*hello.sampleName)) hello.sampleName.reset();
  if (!current || hello.farsteadId.empty() || hello.controlPort == 0) return std::monostate{};
  return hello;
}

FarsteadDatagram decodeTelemetry(const json& object) {
  FarsteadTelemetryPacket packet;
  const bool current = protocolIsCurrent(object);
  packet.farsteadId = string(member(object, "farstead_id"));
  const json& playing = member(object, "playing");
  if (!playing.is_boolean()) throw Invalid{};
  packet.transport.playing = playing.get<bool>();
  packet.transport.bpm = number(member(object, "bpm"));
  // The full signed range is allowed, so negative positions are accepted and only integers above
  // the signed maximum fail.
  packet.transport.timeInSamples = integer(member(object, "time_in_samples"), std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max());
  packet.transport.ppqPosition = number(member(object, "ppq_position"));
  packet.transport.loopPhase = toSinglePrecision(number(member(object, "loop_phase")));
  if (const json* note = optionalMember(object, "midi_note")) {
    packet.transport.midiNote = static_cast<std::int32_t>(
        integer(*note, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  }
  packet.transport.noteName = optionalString(object, "note_name");
  packet.transport.velocity = toSinglePrecision(number(member(object, "velocity")));
  packet.transport.pitchBend = toSinglePrecision(number(member(object, "pitch_bend")));
  if (!current || packet.farsteadId.empty()) return std::monostate{};
  return packet;
}

}  // namespace

FarsteadDatagram decodeFarsteadDatagram(std::string_view bytes) {
  // The reader allows only JSON white space (space, tab, line feed, carriage
  // return) around the value and checks UTF-8; numbers beyond double range fail.
  const json value = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  // With exceptions turned off, a syntax error comes back as a discarded value and has to be
  // tested for here.
  if (value.is_discarded() || !value.is_object()) return std::monostate{};
  const auto type = value.find("type");
  // The string test has to come first: get_ref on another type throws the library's own exception,
  // which the handler for Invalid does not catch.
  if (type == value.end() || !type->is_string()) return std::monostate{};
  try {
    const auto& name = type->get_ref<const std::string&>();
    if (name == "tessarine_farstead_telemetry") return decodeTelemetry(value);
    if (name == "tessarine_farstead_hello") return decodeHello(value);
  } catch (const Invalid&) {
  }
  return std::monostate{};
}

}  // namespace tessarine::farstead
