/*
 * Turns a requested artist, category and source into a checked selection, and builds the names
 * given to results. _normalise_library_selection trims its input, then applies the rules of the
 * chosen source and throws at the first one broken. The name builders reduce free text to letters,
 * digits and a few marks, then append random hex digits to keep names apart. No state is shared
 * between calls.
 */
#include "LibrarySelection.h"

#include "UnicodeText.h"

#include <algorithm>
#include <sodium.h>
#include <vector>

namespace tessarine::calix {

const char* sourceName(LibrarySource source)
{
    switch (source) {
    case LibrarySource::Artist: return "artist";
    case LibrarySource::Foley: return "foley";
    case LibrarySource::Utility: return "utility";
    }
    return "artist";
}

// Compares the characters exactly, case included, so callers must pass lower-case text to match
// the lists.
template <size_t N>
static bool contains(const std::array<const char*, N>& list, std::string_view value)
{
    return std::any_of(list.begin(), list.end(), [&](const char* item) { return value == item; });
}

bool isArtistCategory(std::string_view category) { return contains(kArtistCategories, category); }
bool isFoleyCategory(std::string_view category) { return contains(kFoleyCategories, category); }

LibrarySelection _normalise_library_selection(std::string_view rawArtist, std::string_view rawCategory,
                                              LibrarySource source)
{
    std::string artist = unicodeTrim(rawArtist);
    std::string category = unicodeTrim(rawCategory);
    // The explicit length 3 in the search below keeps the NUL in the set; built from the bare
    // literal, the view would end before it.
    if (source == LibrarySource::Utility) {
        if (category.empty())
            throw MissingFileError("Utility filename is required");
        // NUL and backslash are refused with the separators: neither belongs in a bare name.
        if (category == "." || category == ".." || category.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            throw MissingFileError("Invalid Utility filename");
        // Returns before the lower-casing below, so the file name keeps its case. The artist is
        // ignored here, as it is for Foley.
        return {"utility", category};
    }
    category = unicodeLower(category);
    if (source == LibrarySource::Foley) {
        if (!isFoleyCategory(category))
            throw MissingFileError("Unsupported Foley category: " + category);
        return {"foley", category};
    }
    if (artist.empty())
        throw MissingFileError("Artist is required");
    if (!isArtistCategory(category))
        throw MissingFileError("Unsupported artist category: " + category);
    return {artist, category};
}

std::string randomHexDigits(size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::vector<unsigned char> bytes(count);
    randombytes_buf(bytes.data(), bytes.size());
    std::string text;
    // One random byte is spent per digit and only its low four bits are used: 0x3c gives "c". As
    // 256 is a multiple of 16, the digits are equally likely.
    for (unsigned char byte : bytes)
        text.push_back(digits[byte & 0x0f]);
    return text;
}

// The limit counts characters, not bytes, and ill-formed input is dropped: "A-b 1" with limit 2
// gives "Ab".
std::string firstLettersAndDigits(std::string_view text, size_t limit)
{
    std::string out;
    size_t taken = 0;
    text::for_each_scalar(text, text::IllFormed::per_subpart, [&](const text::Scalar& s) {
        if (taken == limit)
            return false;
        if (s.well_formed && text::is_letter_or_digit(s.value)) {
            out += text.substr(s.offset, s.length);
            ++taken;
        }
        return true;
    });
    return out;
}

std::string _safe_cache_label(std::string_view text)
{
    std::string out;
    text::for_each_scalar(text, text::IllFormed::per_subpart, [&](const text::Scalar& s) {
        if (s.well_formed && (text::is_letter_or_digit(s.value) || s.value == U'-' || s.value == U'_'))
            out += text.substr(s.offset, s.length);
        else
            out.push_back('_');
    });
    // Only the ends are trimmed and inner runs stay: "!Lo  Fi!" becomes "_Lo__Fi_" and then
    // "Lo__Fi".
    const size_t first = out.find_first_not_of('_');
    if (first == std::string::npos)
        return "library";
    const size_t last = out.find_last_not_of('_');
    return out.substr(first, last - first + 1);
}

std::string make_snare_public_name(std::string_view artist, std::string_view region)
{
    // The hex digits stay lower-case. An artist without letters or digits leaves its part empty,
    // so two underscores meet. The region is upper-cased but not filtered.
    return "TESSRN_SNARELAB_" + unicodeUpper(region) + "_" + unicodeUpper(firstLettersAndDigits(artist, 18)) + "_"
         + randomHexDigits(9);
}

std::string libraryDrawName(std::string_view artistPart, std::string_view category)
{
    // Both parts pass through the label filter, so a "/" in either cannot reach the file name.
    return "TSSRN_" + _safe_cache_label(artistPart) + "_" + _safe_cache_label(category) + "_" + randomHexDigits(12)
         + ".wav";
}

} // namespace tessarine::calix
