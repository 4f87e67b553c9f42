// Unicode text rules shared by the desktop and the helper: UTF-8 in, UTF-8
// out, white space and letters by ICU's character properties.
#pragma once

#include "utf8_text/Utf8Validity.h"

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace tessarine::text {

// How bytes that are not well-formed UTF-8 are counted: as one character per
// maximal ill-formed subpart (ICU's and the WHATWG decoders' rule), or as one
// character per byte. Either way they read as U+FFFD and the bytes themselves
// are never taken for part of a well-formed character.
enum class IllFormed { per_subpart, per_byte };

struct Scalar {
    char32_t value;       // U+FFFD for ill-formed bytes
    std::size_t offset;   // where its bytes start in the text
    std::size_t length;   // how many bytes it spans
    bool well_formed;
};

// The character that starts at `offset` (< text.size()).
inline Scalar scalar_at(std::string_view text, std::size_t offset, IllFormed rule = IllFormed::per_subpart)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t next = (int32_t) offset;
    UChar32 c = 0;
    U8_NEXT(bytes, next, (int32_t) text.size(), c);
    if (c >= 0)
        return {char32_t(c), offset, std::size_t(next) - offset, true};
    return {U'\uFFFD', offset, rule == IllFormed::per_byte ? 1 : std::size_t(next) - offset, false};
}

// Calls visit(Scalar) for each character in order; a visit that returns false
// ends the walk.
template <typename Visit>
void for_each_scalar(std::string_view text, IllFormed rule, Visit&& visit)
{
    for (std::size_t at = 0; at < text.size();) {
        const Scalar s = scalar_at(text, at, rule);
        if constexpr (std::is_same_v<decltype(visit(s)), bool>) {
            if (!visit(s))
                return;
        } else {
            visit(s);
        }
        at += s.length;
    }
}

// Unicode White_Space.
bool is_white_space(char32_t c);
// U+0000-U+001F and U+007F-U+009F.
constexpr bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }
// General categories L* and N*, letters and digits of any script.
bool is_letter_or_digit(char32_t c);

// Removes leading and trailing White_Space characters; ill-formed bytes are
// not white space and are kept as they are.
std::string trim_unicode_white_space(std::string_view text);
// True when the text holds a character that is not white space.
bool has_non_white_space(std::string_view text);

std::size_t scalar_count(std::string_view text, IllFormed rule = IllFormed::per_subpart);
// The first `count` characters, bytes unchanged.
std::string first_scalars(std::string_view text, std::size_t count, IllFormed rule = IllFormed::per_subpart);

// Full Unicode case mapping (root locale); ill-formed subparts become U+FFFD.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// Each ill-formed subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
inline std::string lossy_utf8(const std::filesystem::path& path) { return lossy_utf8(std::string_view(path.native())); }

// Control characters removed wherever they occur; ill-formed bytes are kept.
std::string drop_control_characters(std::string_view text);
// Each control character written as \xNN or \u00NN, each backslash doubled and
// each ill-formed subpart as U+FFFD: a log line that outside names cannot
// break or forge.
std::string escape_control_characters(std::string_view text);

}  // namespace tessarine::text
