// What the window and its web-process extension agree on for binary reads
// (BinaryAnswers.h): the hidden function's name, the user message and the
// shapes of its parameters. The extension links nothing else of ours.
#pragma once

namespace tessarine::platform {

inline constexpr const char* kBinaryReadFunction = "__tessarineBinaryRead";
inline constexpr const char* kBinaryReadMessage = "tessarine-binary-read";
// The parameters' types, and the forms that read them without copies.
inline constexpr const char* kBinaryReadRequestType = "(ss)";  // token, reference
inline constexpr const char* kBinaryReadRequestForm = "(&s&s)";
inline constexpr const char* kBinaryReadReplyType = "(ts)";  // size, refusal text (empty on success)
inline constexpr const char* kBinaryReadReplyForm = "(t&s)";
// Beside the executable: WebKit loads every module in this folder.
inline constexpr const char* kWebExtensionFolder = "tessarine-web-extensions";

}  // namespace tessarine::platform
