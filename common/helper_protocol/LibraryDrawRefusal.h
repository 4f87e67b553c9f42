// How the helper's library draw refuses audio whose normalised WAV would not
// fit the desktop's 64 MiB limit; the desktop reports the same words.
#pragma once

namespace tessarine::common {

inline constexpr int kLibraryDrawTooLargeStatus = 413;
inline constexpr const char* kLibraryDrawTooLarge = "Desktop library audio exceeds the 64 MiB limit";

}  // namespace tessarine::common
