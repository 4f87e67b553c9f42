#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessarine::calix {

// A refusal that routes answer with 404 (a selection rule or a missing local file).
struct MissingFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr std::array<const char*, 8> kArtistCategories = {
    "atmosphere", "bass", "beat", "fx", "kick", "mid", "perc", "snare"};
inline constexpr std::array<const char*, 2> kFoleyCategories = {"clicky", "washy"};
inline constexpr std::array<const char*, 4> kAudioExtensions = {".aif", ".wav", ".aiff", ".flac"};

enum class LibrarySource { Artist, Foley, Utility };

const char* sourceName(LibrarySource source);
bool isArtistCategory(std::string_view category);
bool isFoleyCategory(std::string_view category);

struct LibrarySelection {
    std::string artist;   // "foley", "utility" or the trimmed artist
    std::string category; // lower-cased, or the utility file name as written
};

// `_normalise_library_selection`: throws MissingFileError with the rule's message.
LibrarySelection _normalise_library_selection(std::string_view artist, std::string_view category,
                                              LibrarySource source);

// `count` random lower-case hexadecimal digits from the system's secure source.
std::string randomHexDigits(size_t count);

// The first `limit` letters and digits of the text, everything else dropped.
std::string firstLettersAndDigits(std::string_view text, size_t limit);

// Letters, digits, "-" and "_" kept, every other character "_", underscores
// trimmed from both ends, "library" when nothing is left.
std::string _safe_cache_label(std::string_view text);

// "TESSRN_SNARELAB_" + REGION + "_" + first 18 letters and digits of the artist
// in upper case + "_" + 9 random hex digits.
std::string make_snare_public_name(std::string_view artist, std::string_view region);

// "TSSRN_" + label(artist part) + "_" + label(category) + "_" + 12 hex + ".wav".
std::string libraryDrawName(std::string_view artistPart, std::string_view category);

} // namespace tessarine::calix
