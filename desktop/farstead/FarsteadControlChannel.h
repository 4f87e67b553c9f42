#pragma once

#include "FarsteadRegistry.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

// One JSON line to an instance over a fresh TCP connection, one JSON line back.
namespace tessarine::farstead {

inline constexpr std::chrono::milliseconds kControlConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kControlIoTimeout{3000};
// Bounds a peer that trickles its reply byte by byte.
inline constexpr std::chrono::milliseconds kControlReplyDeadline{5000};
inline constexpr std::size_t kControlReplyLimit = 1024 * 1024;

struct FarsteadControlReply {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<nlohmann::json> state;  // null counts as absent
};

struct FarsteadFailure {
  std::string message;
};

template <class T>
using FarsteadOutcome = std::variant<T, FarsteadFailure>;

// The command line exactly as it goes out: sorted compact JSON and a line feed.
std::string controlCommandLine(const nlohmann::json& command);

// Blocks the calling thread for the whole exchange; takes the registry lock only
// to read the instance's control port.
FarsteadOutcome<FarsteadControlReply> requestControlReply(FarsteadRegistry& registry, const std::string& farsteadId,
                                                          const nlohmann::json& command);

// requestControlReply with the reply dropped; answers the message of a failure.
std::optional<std::string> sendControlCommand(FarsteadRegistry& registry, const std::string& farsteadId,
                                              const nlohmann::json& command);

}  // namespace tessarine::farstead
