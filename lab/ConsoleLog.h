#pragma once

#include <string_view>

namespace tessarine::calix {

// Writes one line to standard output and flushes; drops the message silently
// when there is no standard output or writing fails.
void _safe_console_log(std::string_view message) noexcept;

} // namespace tessarine::calix
