// The page side of the named-command channel, injected into the app's own
// top frame only. The per-run token never leaves this closure, so script in
// any other frame cannot forge a call even though it sees the handler.
// read() takes one large binary answer (BinaryAnswers.h) as an ArrayBuffer
// with the same token.
#pragma once

#include <string>

#include "BinaryReadMessages.h"

namespace tessarine::platform {

inline constexpr const char* kChannelHandlerName = "tessarine";

inline std::string commandChannelScript(const std::string& token) {
    return R"JS((() => {
  const token = ")JS" + token + R"JS(";
  // Put there by our web-process extension; taken away before page scripts run.
  const nativeRead = typeof window.)JS" + std::string(kBinaryReadFunction) + R"JS( === 'function' ? window.)JS" + kBinaryReadFunction + R"JS( : null;
  delete window.)JS" + kBinaryReadFunction + R"JS(;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tessarine;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const asText = (error) => {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  };
  const invoke = (name, args) => {
    if (typeof name !== 'string') return Promise.reject('The command name must be a text');
    let argsJson;
    try {
      argsJson = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      return Promise.reject(asText(error));
    }
    return post({ token, name, args: argsJson }).then(
      (resultJson) => (resultJson === undefined ? null : JSON.parse(resultJson)),
      (error) => { throw asText(error); });
  };
  const read = (reference) => {
    if (typeof reference !== 'string') return Promise.reject('The binary answer reference must be a text');
    if (!nativeRead) return Promise.reject('Binary answers are unavailable in this window');
    return new Promise((resolve, reject) => nativeRead(token, reference, resolve, (error) => reject(asText(error))));
  };
  Object.defineProperty(window, '__TESSARINE__', {
    value: Object.freeze({ invoke, read, desktop: true }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";
}

}  // namespace tessarine::platform
