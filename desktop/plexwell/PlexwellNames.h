// The Plexwell layer vocabulary, mix gains and name rules: pure functions
// with no state, no lock and no I/O, shared by the renders and the shell.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessarine::plexwell {

// The eight artist layers in table order; the foley layer stands apart.
inline constexpr std::array<const char*, 8> kPlexwellArtistLayers = {"bass", "kick", "beat", "snare",
                                                                    "mid",  "fx",   "atmosphere", "perc"};

// Same length and the same bytes once ASCII letters are lower-cased.
inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The engine's layer code of a layer word ("bass" .. "foley"), exact match only.
std::optional<int> plexwell_category_code(std::string_view word);

// The display label of a category ("Atmos" for " atmosphere "); other texts
// are cleaned and capitalised, "Sample" when nothing is left.
std::string plexwell_type_label(std::string_view category);

using PlexwellMixMap = std::map<std::string, float>;

// The producer's 0..100 level of a layer as a 0..1 gain; absent or not finite gives 0.
float plexwell_mix_gain(const PlexwellMixMap& mix, std::string_view key);

// Every character (code point) that is not an ASCII letter, digit or "-"
// becomes one "_", then leading and trailing "_" go; may answer "".
std::string safe_plexwell_name(std::string_view text);

// A short readable name (at most 40 characters) of a morph source file or artist.
std::string compact_plexwell_source_name(std::string_view fileNameOrPath);

// Milliseconds since the Unix epoch, or the message of a clock before it.
std::variant<std::uint64_t, std::string> plexwell_now_millis();

}  // namespace tessarine::plexwell
