/*
 * Turns layer words, mix levels and free text into codes, labels, gains and short names. One
 * private table of layer words serves both the code lookup and the label lookup. Free text for a
 * label or a source name goes through safe_plexwell_name, so the cuts made after it work on plain
 * ASCII, one byte per character. Nothing is kept between calls, and only the clock reading at the
 * end depends on more than its arguments.
 */
#include "plexwell/PlexwellNames.h"

#include "utf8_text/Utf8Validity.h"

#include <unicode/utf8.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>

namespace tessarine::plexwell {

namespace {

struct LayerWord {
    const char* word;
    int code;
    const char* label;
};

// The words must stay lower case: plexwell_type_label lowers its input before comparing, so an
// entry with a capital could not match there.
constexpr std::array<LayerWord, 9> kLayers{{
    {"bass", 0, "Bass"},
    {"kick", 1, "Kick"},
    {"beat", 2, "Beat"},
    {"snare", 3, "Snare"},
    {"mid", 4, "Mid"},
    {"fx", 5, "FX"},
    {"atmosphere", 6, "Atmos"},
    {"perc", 7, "Perc"},
    {"foley", 8, "Foley"},
}};

bool isNameCharacter(UChar32 c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c;
}

char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? (char) (c - 'a' + 'A') : c;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

std::string trimUnderscores(std::string_view text)
{
    const auto first = text.find_first_not_of('_');
    // Text made only of underscores stops here, because substr would throw for a start of npos.
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of('_') - first + 1));
}

bool isWhiteSpace(char c)
{
    // A fixed ASCII set instead of std::isspace, which depends on the locale and is undefined for
    // negative char values.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A file name or stem that exists and is not "." or "..".
std::optional<std::string> usableComponent(const std::filesystem::path& part)
{
    std::string text = part.string();
    if (text.empty() || text == "." || text == ".." || !text::is_valid_utf8(text))
        return std::nullopt;
    return text;
}

}  // namespace

std::optional<int> plexwell_category_code(std::string_view word)
{
    for (const auto& layer : kLayers)
        if (word == layer.word)
            return layer.code;
    return std::nullopt;
}

std::string plexwell_type_label(std::string_view category)
{
    std::string_view trimmed = category;
    while (!trimmed.empty() && isWhiteSpace(trimmed.front()))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && isWhiteSpace(trimmed.back()))
        trimmed.remove_suffix(1);
    std::string lowered(trimmed);
    for (char& c : lowered)
        c = asciiLower(c);
    for (const auto& layer : kLayers)
        if (lowered == layer.word)
            return layer.label;
    // The untrimmed text will do, since outer blanks become underscores that are trimmed again: "
    // lo-fi pad " gives "lo-fi_pad" and then "Lo-fi_pad".
    std::string cleaned = safe_plexwell_name(category);
    if (cleaned.empty())
        return "Sample";
    cleaned[0] = asciiUpper(cleaned[0]);
    return cleaned;
}

float plexwell_mix_gain(const PlexwellMixMap& mix, std::string_view key)
{
    const auto found = mix.find(std::string(key));
    // NaN has to go before the clamp, where both comparisons would be false and let it through.
    // Infinity gives 0 too, not full gain.
    if (found == mix.end() || !std::isfinite(found->second))
        return 0.0f;
    const float level = found->second < 0.0f ? 0.0f : (found->second > 100.0f ? 100.0f : found->second);
    return level / 100.0f;
}

std::string safe_plexwell_name(std::string_view text)
{
    std::string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = (int32_t) text.size();
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);  // a malformed sequence counts as one character
        // The macro sets c negative for a malformed sequence, which therefore becomes "_". Inner
        // runs stay: "Café 1" gives "Caf__1".
        out.push_back(isNameCharacter(c) ? (char) c : '_');
    }
    return trimUnderscores(out);
}

std::string compact_plexwell_source_name(std::string_view fileNameOrPath)
{
    const std::string whole(fileNameOrPath);
    std::string_view withoutSeparators = fileNameOrPath;  // "a/b/" ends in the component "b"
    while (withoutSeparators.size() > 1 && withoutSeparators.back() == '/')
        withoutSeparators.remove_suffix(1);
    // With no usable last component the whole input is kept: "/" passes both fallbacks, is cleaned
    // to "_" and ends as "".
    std::string base =
        usableComponent(std::filesystem::path(std::string(withoutSeparators)).filename()).value_or(whole);
    base = usableComponent(std::filesystem::path(base).stem()).value_or(base);

    std::string text = safe_plexwell_name(base);

    while ((text.size() > 5 && startsWithIgnoringCase(text, "TSSRN_"))
           || (text.size() > 6 && startsWithIgnoringCase(text, "TESSRN_")))
        text.erase(0, text.find('_') + 1);

    // The version goes before the endings below, so that "pad_preview_v2" becomes "pad_preview"
    // and then "pad".
    if (const auto mark = text.rfind("_v"); mark != std::string::npos && mark + 2 < text.size()) {
        bool digitsOnly = true;
        for (std::size_t i = mark + 2; i < text.size(); ++i)
            digitsOnly = digitsOnly && text[i] >= '0' && text[i] <= '9';
        if (digitsOnly)
            text.resize(mark);
    }

    for (const char* ending : {"_remodel", "_transmuta", "_processed", "_preview"}) {
        if (endsWithIgnoringCase(text, ending)) {
            text.resize(text.size() - std::string_view(ending).size());
            break;
        }
    }

    if (const auto morph = text.rfind("_Morph_"); morph != std::string::npos) {
        // The word before the marker goes as well: "My_Kick_Morph_A" is cut at index 2 to "My",
        // while "Kick_Morph_A" has no earlier underscore and keeps "Kick".
        const auto cut = morph == 0 ? std::string::npos : text.rfind('_', morph - 1);
        text.resize(cut == std::string::npos ? morph : cut);
    }

    text = trimUnderscores(text);
    // The cut can fall just after an underscore, hence the second trim.
    if (text.size() > 40)
        text = trimUnderscores(std::string_view(text).substr(0, 40));
    return text;
}

std::variant<std::uint64_t, std::string> plexwell_now_millis()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return std::string("Could not create Plexwell timestamp: the clock is before the Unix epoch");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    // For 12.345678 s this is 12 * 1000 + 345678000 / 1000000 = 12345.
    return (std::uint64_t) seconds.count() * 1000u + (std::uint64_t) nanos.count() / 1000000u;
}

}  // namespace tessarine::plexwell
