#pragma once

#include "Result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessarine::storage {

struct StrictJsonRules {
    // Deepest nesting of arrays and objects accepted (the top value is level 1).
    std::size_t maxDepth = 512;
    // Whether a key repeated in an object at this nesting level is an error;
    // where it is not, the last value wins.
    std::function<bool(std::size_t depth)> uniqueKeysAt = [](std::size_t) { return false; };
    // Whether a member of an object at this nesting level is kept; the value
    // of one that is not is read through and dropped whole, however it nests,
    // down to skipDepth levels in all.
    std::function<bool(std::size_t depth, const std::string& key)> keepMember = [](std::size_t, const std::string&) {
        return true;
    };
    std::size_t skipDepth = 512;
};

// Parses one JSON text with nothing but white space after it. The error
// text is the reader's own (with line and column) or names the rule broken.
Result<nlohmann::json> parse_strict_json(std::string_view text, const StrictJsonRules& rules);

} // namespace tessarine::storage
