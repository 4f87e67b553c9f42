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
    if (source == LibrarySource::Utility) {
        if (category.empty())
            throw MissingFileError("Utility filename is required");
        // NUL and backslash are refused with the separators: neither belongs in a bare name.
        if (category == "." || category == ".." || category.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            throw MissingFileError("Invalid Utility filename");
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
    for (unsigned char byte : bytes)
        text.push_back(digits[byte & 0x0f]);
    return text;
}

std::string make_snare_public_name(std::string_view artist, std::string_view region)
{
    return "TESSRN_SNARELAB_" + unicodeUpper(region) + "_" + unicodeUpper(firstLettersAndDigits(artist, 18)) + "_"
         + randomHexDigits(9);
}

std::string libraryDrawName(std::string_view artistPart, std::string_view category)
{
    return "TSSRN_" + _safe_cache_label(artistPart) + "_" + _safe_cache_label(category) + "_" + randomHexDigits(12)
         + ".wav";
}

} // namespace tessarine::calix
