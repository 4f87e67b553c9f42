// The desktop's text rules are the shared ones, ill-formed bytes counted one
// per maximal subpart.
#pragma once

#include "unicode_text/UnicodeText.h"

namespace tessarine::storage {

using text::escape_control_characters;
using text::first_scalars;
using text::is_valid_utf8;
using text::lossy_utf8;
using text::scalar_count;
using text::trim_unicode_white_space;
using text::unicode_lower;

} // namespace tessarine::storage
