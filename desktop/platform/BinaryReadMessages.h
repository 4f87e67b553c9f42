// What the window and its web-process extension agree on for binary answers
// (BinaryAnswers.h): the hidden function's name, the user message and the
// shapes of its parameters. The extension links nothing else of ours.
#pragma once

namespace tessarine::platform {

// A command sent through the extension, answered in one reply with the
// bytes of the binary answer its JSON names under the given key. The
// parameters' types, and the forms that read them without copies.
inline constexpr const char* kBinaryInvokeFunction = "__tessarineBinaryInvoke";
inline constexpr const char* kBinaryInvokeMessage = "tessarine-binary-invoke";
inline constexpr const char* kBinaryInvokeRequestType = "(ssss)";  // token, name, arguments JSON, reference key
inline constexpr const char* kBinaryInvokeRequestForm = "(&s&s&s&s)";
inline constexpr const char* kBinaryInvokeReplyType = "(sts)";  // answer JSON, size, refusal text (empty on success)
inline constexpr const char* kBinaryInvokeReplyForm = "(&st&s)";
// Beside the executable: WebKit loads every module in this folder.
inline constexpr const char* kWebExtensionFolder = "tessarine-web-extensions";

}  // namespace tessarine::platform
