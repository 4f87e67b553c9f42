// The message forms every maker and helper exchange shares. After
// perform(): exchangeFailure() gives the transport or status message (or
// nothing when the answer is a 2xx); body checks come after it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/HttpClient.h"

namespace tessarine::services {

inline constexpr const char* kNoErrorDetails = "No error details were returned";
inline constexpr const char* kNoErrorDetailsSentence = "No error details were returned.";
// The error of a client that could not be built.
inline constexpr const char* kNoHttpClient = "the HTTP client could not be set up";

// The standard reason phrase of a status code, "<unknown status code>" for others.
std::string_view reasonPhrase(long status);
// "401 Unauthorized".
std::string statusWithReason(long status);

enum class DetailForm { Trimmed, AsReceived };

// The text of a failed answer's body: trimmed of white space (Unicode) or as
// received, invalid UTF-8 replaced; `unreadable` when the body could not be
// read. An error body over its cap gives its first part, marked as cut.
std::string errorDetail(const platform::HttpResult& result, DetailForm form, std::string_view unreadable);

// "<prefix> (<code> <reason>): <detail>".
std::string statusFailureMessage(std::string_view prefix, const platform::HttpResult& result,
                                 DetailForm form = DetailForm::Trimmed,
                                 std::string_view unreadable = kNoErrorDetailsSentence);

// "<prefix>: <error>".
std::string transportFailureMessage(std::string_view prefix, std::string_view error);

struct ExchangeMessages {
    std::string_view transportPrefix;  // "Could not contact the ... service"
    std::string_view statusPrefix;     // "... failed"
    DetailForm form = DetailForm::Trimmed;
    std::string_view unreadable = kNoErrorDetailsSentence;
};

// Transport failure (no head, the exit abort included), then a status
// outside 200..299. Nothing for a 2xx head: its body may still have failed
// (BodyRead, OverCap), which the caller words itself.
std::optional<std::string> exchangeFailure(const platform::HttpResult& result, const ExchangeMessages& messages);

}  // namespace tessarine::services
