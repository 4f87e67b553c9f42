#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Datagrams of the plug-in discovery protocol, version 2.
namespace tessarine::farstead {

inline constexpr std::size_t kMaxDatagramBytes = 2048;
inline constexpr std::uint32_t kFarsteadProtocol = 2;
inline constexpr std::string_view kFarsteadAck = R"({"type":"tessarine_farstead_ack","protocol":2})";

struct FarsteadHello {
  std::string farsteadId;
  std::uint16_t controlPort = 0;
  std::optional<std::string> persistentId;
  std::optional<std::string> sampleName;  // none when blank
};

// Host transport as a plug-in reports it.
struct FarsteadTransport {
  bool playing = false;
  double bpm = 0;
  std::int64_t timeInSamples = 0;
  double ppqPosition = 0;
  float loopPhase = 0;
  std::optional<std::int32_t> midiNote;
  std::optional<std::string> noteName;
  float velocity = 0;
  float pitchBend = 0;
};

// Values as sent; the clamps apply when the registry stores them.
struct FarsteadTelemetryPacket {
  std::string farsteadId;
  FarsteadTransport transport;
};

using FarsteadDatagram = std::variant<std::monostate, FarsteadHello, FarsteadTelemetryPacket>;

// Strict decoding: anything malformed, of the wrong type or range, of another
// protocol or followed by more than white space decodes to std::monostate.
FarsteadDatagram decodeFarsteadDatagram(std::string_view bytes);

}  // namespace tessarine::farstead
