/*
 * Builds the failure texts for HTTP exchanges from a caller's prefix, the status and the answer's
 * body. exchangeFailure chooses the form: a transport text when there is no response or the
 * exchange was aborted, a status text when the status is not a success, and nothing otherwise. The
 * status text joins the code with its reason phrase and with errorDetail, which makes the body
 * readable even when it was cut at the size cap. No state is kept between calls.
 */
#include "ServiceMessages.h"

#include "UnicodeText.h"

namespace tessarine::services {

// The views point to string literals, so they stay valid for good. Codes outside the table, such
// as 599 or the 0 used when there is no response, get the default text.
std::string_view reasonPhrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

// 404 gives "404 Not Found", and 0 gives "0 <unknown status code>".
std::string statusWithReason(long status) {
    std::string text = std::to_string(status);
    text += ' ';
    text += reasonPhrase(status);
    return text;
}

namespace {

// The body up to its last whole UTF-8 sequence: a cut may split one.
std::string_view withoutSplitSequence(std::string_view body) {
    // Steps back over continuation bytes (10xxxxxx) to find the lead byte; three steps are enough,
    // as a UTF-8 sequence has at most four bytes.
    std::size_t back = 0;
    while (back < 3 && back < body.size() && (static_cast<unsigned char>(body[body.size() - 1 - back]) & 0xC0) == 0x80)
        ++back;
    // An empty body, or a very short one made up of continuation bytes, has no lead byte to judge
    // by and is returned as it is.
    if (back == body.size()) return body;
    const auto lead = static_cast<unsigned char>(body[body.size() - 1 - back]);
    // The lead byte tells how long the sequence should be. A body ending in E2 80 has back = 1 and
    // length 3, more than the 2 bytes present, so both are dropped; with E2 80 A6 all 3 are there
    // and stay.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > back + 1 ? body.substr(0, body.size() - 1 - back) : body;
}

}  // namespace

// The unreadable text stands in when there is no response or its body failed to arrive. A body cut
// at the cap is the exception: the part received is still shown.
std::string errorDetail(const platform::HttpResult& result, DetailForm form, std::string_view unreadable) {
    if (!result.response) return std::string(unreadable);
    const platform::HttpResponse& response = *result.response;
    const bool cut = result.failure == platform::HttpFailure::OverCap && response.bodyCut;
    if (result.failure != platform::HttpFailure::None && !cut) return std::string(unreadable);
    // The split sequence is dropped before the lossy conversion, which would otherwise meet broken
    // bytes made by the cut and not by the sender.
    std::string text = storage::lossy_utf8(cut ? withoutSplitSequence(response.body) : std::string_view(response.body));
    if (form == DetailForm::Trimmed) text = storage::trim_unicode_white_space(text);
    // Added after trimming so that the note survives it. The count is of the bytes received, so it
    // can exceed the text shown.
    if (cut) text += " \u2026 (cut at " + std::to_string(response.body.size()) + " bytes)";
    return text;
}

std::string statusFailureMessage(std::string_view prefix, const platform::HttpResult& result, DetailForm form,
                                 std::string_view unreadable) {
    std::string message(prefix);
    message += " (";
    // Without a response the status is given as 0, which keeps the function usable for results
    // that never got an answer.
    message += statusWithReason(result.response ? result.response->status : 0);
    message += "): ";
    message += errorDetail(result, form, unreadable);
    return message;
}

std::string transportFailureMessage(std::string_view prefix, std::string_view error) {
    std::string message(prefix);
    message += ": ";
    message += error;
    return message;
}

// Nothing means only that a success status arrived. The body may still have failed, for instance
// by exceeding the cap, so callers test the result again before using it, as
// load_library_region_blocking does.
std::optional<std::string> exchangeFailure(const platform::HttpResult& result, const ExchangeMessages& messages) {
    // An aborted exchange counts as a transport failure even when a response exists, so its status
    // is not reported.
    if (!result.response || result.failure == platform::HttpFailure::Aborted) {
        return transportFailureMessage(messages.transportPrefix, result.error);
    }
    if (!result.response->success()) {
        return statusFailureMessage(messages.statusPrefix, result, messages.form, messages.unreadable);
    }
    return std::nullopt;
}

}  // namespace tessarine::services
