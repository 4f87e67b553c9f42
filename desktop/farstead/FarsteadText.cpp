/*
 * Decodes UTF-8 by hand and builds the text rules on that one decoder. isValidUtf8 stops at the
 * first bad byte, while the other functions walk through forEachCharacter, which turns a bad byte
 * into U+FFFD and goes on.
 */
#include "FarsteadText.h"

#include <unicode/uchar.h>

namespace tessarine::farstead {
namespace {

struct Decoded {
  char32_t codePoint;
  std::size_t length;  // 0 when the bytes at the position are not well-formed
};

// Needs at < text.size(). For E2 82 AC the lead gives 2, then (2 << 6) | 02 = 0x82, then (0x82 <<
// 6) | 2C = 0x20AC, length 3.
Decoded decodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (at + length > text.size()) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 gives 0, below 0x800), surrogates (ED A0 80 gives 0xD800) and
  // values past the last code point (F4 90 80 80 gives 0x110000).
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
  return {value, length};
}

bool isWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool isControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Calls visit(codePoint, offset, length) for each character; ill-formed bytes
// count as one character each so that no input is ever skipped silently.
template <class Visit>
void forEachCharacter(std::string_view text, Visit&& visit) {
  std::size_t at = 0;
  while (at < text.size()) {
    Decoded d = decodeAt(text, at);
    if (d.length == 0) d = {0xFFFD, 1};
    if (!visit(d.codePoint, at, d.length)) return;
    at += d.length;
  }
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = decodeAt(text, at);
    if (d.length == 0) return false;
    at += d.length;
  }
  return true;
}

bool hasNonWhitespace(std::string_view text) {
  bool found = false;
  forEachCharacter(text, [&](char32_t c, std::size_t, std::size_t) {
    found = !isWhitespace(c);
    return !found;
  });
  return found;
}

std::string trimWhitespace(std::string_view text) {
  // The size serves as "nothing found yet", since no character starts there. "  a b " ends with
  // begin 2 and end 5, so inner spaces stay; blank text keeps begin >= end.
  std::size_t begin = text.size();
  std::size_t end = 0;
  forEachCharacter(text, [&](char32_t c, std::size_t at, std::size_t length) {
    if (!isWhitespace(c)) {
      if (begin == text.size()) begin = at;
      end = at + length;
    }
    return true;
  });
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

std::string dropControlCharacters(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  forEachCharacter(text, [&](char32_t c, std::size_t at, std::size_t length) {
    // Copies the original bytes, so ill-formed ones survive unchanged. C2 85 is dropped as U+0085,
    // a lone 85 is kept.
    if (!isControl(c)) kept.append(text.substr(at, length));
    return true;
  });
  return kept;
}

std::string keepFirstCharacters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  std::size_t seen = 0;
  forEachCharacter(text, [&](char32_t, std::size_t at, std::size_t length) {
    // Checked before counting, so a count of 0 gives an empty text. "aéb" with 2 stops at byte 3
    // and never splits the é.
    if (seen == count) return false;
    ++seen;
    end = at + length;
    return true;
  });
  return std::string(text.substr(0, end));
}

}  // namespace tessarine::farstead
