// Protected-library draws that avoid handing out a library sample id twice
// in one cycle of their shuffle key; each caller keeps its own memory.
//   static ShuffleMemory memory;  // process-wide, one per kind of draw
//   auto drawn = drawShuffled(memory, shuffleKey({source, artist, category}),
//                             {"[PLEXWELL]", "artist=a category=c", "PLEXWELL remote shuffle state is unavailable"},
//                             artist, category, token);
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ProtectedLibraryDraw.h"
#include "platform/Poisonable.h"

namespace tessarine::services {

// The 8th duplicate of one call ends the cycle; at most 4 repeat rejections per call.
inline constexpr int kShuffleCycleDuplicates = 8;
inline constexpr int kShuffleRepeatLimit = 4;

struct ShuffleMemoryInner {
    std::map<std::string, std::vector<std::int64_t>> seen;  // ids accepted in the current cycle, in order
    std::map<std::string, std::int64_t> last;               // the latest accepted id; outlives its cycle
};

using ShuffleMemory = platform::Poisonable<ShuffleMemoryInner>;

struct ShuffleWords {
    std::string logPrefix;    // "[RONDELAY]"
    std::string subject;      // "artist=... category=... region=...", as the log lines name the draw
    std::string unavailable;  // the message of a poisoned memory
};

// The parts trimmed of white space, lower-cased (Unicode) and joined by ":".
std::string shuffleKey(std::initializer_list<std::string_view> parts);

// Draws until an answer passes the memory (or carries no sample id), then
// records it. Rejected answers are dropped after their head, unread; every
// failure of the draw or the memory ends the call with its message. Blocking.
std::variant<ProtectedLibraryAudio, std::string> drawShuffled(ShuffleMemory& memory, const std::string& key,
                                                              const ShuffleWords& words, std::string_view artist,
                                                              std::string_view category, const AccessToken& token);

}  // namespace tessarine::services
