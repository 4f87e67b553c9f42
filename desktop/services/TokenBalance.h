// desktop_token_balance: the account's token balance from the maker web host.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "platform/TaskPools.h"
#include "shell/CommandRegistry.h"

namespace tessarine::services {

inline constexpr const char* kTokenBalancePath = "/wp-json/tessarine-desktop/v1/token-balance";

struct NativeTokenBalance {
    std::int64_t balance = 0;
    std::int64_t freeBalance = 0;
    std::int64_t paidBalance = 0;
};

// The record from a whole answer body, or the decoding error text.
std::variant<NativeTokenBalance, std::string> decodeTokenBalance(std::string_view body);
shell::Json toJson(const NativeTokenBalance& balance);

shell::CommandOutcome desktop_token_balance(platform::TaskPools& pools);

}  // namespace tessarine::services
