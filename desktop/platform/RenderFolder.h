// The one private folder every temporary render is written to:
// <system temporary folder>/tessarine-<uid>/, mode 0700, owned by us and not
// a symbolic link, so nobody else can place a file or link where renders go.
#pragma once

#include <filesystem>
#include <optional>

namespace tessarine::platform {

// Creates the folder when it is missing and checks it on every call; throws
// std::runtime_error with the reason when it cannot be used.
std::filesystem::path renderFolder();

}  // namespace tessarine::platform

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tessarine::platform {

// Render names that carry a millisecond stamp could meet within one
// millisecond: each name is taken exclusively, and a name already taken
// moves to the next millisecond, so no render overwrites or tears another.
using StampedName = std::function<std::string(std::uint64_t millis)>;

struct NewRenderFile {
    std::filesystem::path path;  // empty on failure
    std::string error;           // the system's error text (empty when the producer failed)
    bool ok() const { return !path.empty(); }
};

// Writes `bytes` to a new file of the render folder named nameFor(ms), ms
// from `millis` on. A failed write removes its file.
NewRenderFile writeNewRenderFile(std::uint64_t millis, const StampedName& nameFor, std::span<const std::uint8_t> bytes);

// For files another writer makes (the engine's exports, which replace
// whatever lies at their path): the final name nameFor(ms) is reserved
// first, `produce` writes to a private random name beside it, and that file
// then replaces the reservation. When `produce` answers false, both files
// are removed and the result carries no error text (the caller words the
// producer's failure).
NewRenderFile produceNewRenderFile(std::uint64_t millis, const StampedName& nameFor,
                                   const std::function<bool(const std::filesystem::path& privatePath)>& produce);

// For a file a command only reads back before it answers (an engine export
// whose bytes it needs): produced as above and handed to `readBack` while a
// quit still counts it as under way, then removed in any case. The answer's
// path names the file that was read; it is gone.
NewRenderFile produceAndReadBackRenderFile(std::uint64_t millis, const StampedName& nameFor,
                                           const std::function<bool(const std::filesystem::path& privatePath)>& produce,
                                           const std::function<void(const std::filesystem::path& path)>& readBack);

// At a quit: the files of every render being written are removed now, and
// a render that ends from now on removes its file and fails. Called again
// as the process ends, it removes what was written since.
void abandonRenderFiles();

}  // namespace tessarine::platform
