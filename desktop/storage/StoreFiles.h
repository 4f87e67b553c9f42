#pragma once

#include "AudioBytes.h"
#include "Result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace tessarine::storage {

// The steps of one atomic write, in order; a failure names the step.
enum class AtomicWriteStep { CreateTemp, Write, Sync, Rename, SyncFolder };

struct AtomicWriteError {
    AtomicWriteStep step;
    std::string error;
};

// Writes `bytes` to `temp` (a new file in the target's folder), flushes it,
// renames it over `target` and flushes the folder. The target is never
// removed first, so it always holds either the old or the new complete
// content. A failure before the rename removes the temporary file.
std::optional<AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                      const std::filesystem::path& temp,
                                                      std::span<const std::uint8_t> bytes);

// Flushes a folder's entries to disk.
std::optional<std::string> sync_folder(const std::filesystem::path& folder);

// Removes every regular file of `folder` whose name `isTemp` accepts; errors
// are ignored (a sweep is best effort, the next open tries again).
void sweep_temp_files(const std::filesystem::path& folder, const std::function<bool(const std::string&)>& isTemp);

// Opens a regular file for reading, following links; the caller owns the
// descriptor. A FIFO or device never blocks the open: anything but a regular
// file fails with "not a regular file".
Result<int> open_regular_file(const std::filesystem::path& file);

// Reads a whole regular file; a file longer than `limit` fails with "file too large".
Result<AudioBytes> read_whole_file(const std::filesystem::path& file, std::uint64_t limit);
Result<std::string> read_text_file(const std::filesystem::path& file, std::uint64_t limit);

// The operating system's text for an error number or code.
std::string os_error_text(int error);
std::string error_code_text(const std::error_code& error);

// The message of a failed atomic write: `writeFailure` before the rename,
// `commitFailure` from it on; the system's text follows.
std::string atomic_write_message(const AtomicWriteError& failed, std::string_view writeFailure, std::string_view commitFailure);

// Size of a regular file, following links; nothing for anything else.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);
inline bool is_regular_file_following_links(const std::filesystem::path& path) { return regular_file_size(path).has_value(); }

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Crash tests stop a child process at a chosen step; null in production.
namespace test_hooks {
using AtomicWriteHook = void (*)(AtomicWriteStep step, bool after);
void set_atomic_write_hook(AtomicWriteHook hook);
} // namespace test_hooks

} // namespace tessarine::storage
