// The page side of the named-command channel, injected into the app's own
// top frame only. The per-run token never leaves this closure, so script in
// any other frame cannot forge a call even though it sees the handler.
// read() takes one large binary answer (BinaryAnswers.h) as an ArrayBuffer
// with the same token; invokeWithBytes() runs a command and takes the binary
// answer it names in the same trip.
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
  const nativeInvoke = typeof window.)JS" + std::string(kBinaryInvokeFunction) + R"JS( === 'function' ? window.)JS" + kBinaryInvokeFunction + R"JS( : null;
  delete window.)JS" + kBinaryInvokeFunction + R"JS(;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tessarine;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const asText = (error) => {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  };
  const withArgs = (args, send) => {
    let argsJson;
    try {
      argsJson = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      return Promise.reject(asText(error));
    }
    return send(argsJson);
  };
  const invoke = (name, args) => {
    if (typeof name !== 'string') return Promise.reject('The command name must be a text');
    return withArgs(args, (argsJson) => post({ token, name, args: argsJson }).then(
      (resultJson) => (resultJson === undefined ? null : JSON.parse(resultJson)),
      (error) => { throw asText(error); }));
  };
  // One trip: the command's answer, and the bytes of the binary answer it
  // names under referenceKey (null when it names none). Given a destination
  // (an ArrayBuffer the caller owns and reuses), the bytes are written over
  // its start and come as a Uint8Array over them; over a new buffer when the
  // destination is too small.
  const invokeWithBytes = (name, args, referenceKey, destination) => {
    if (typeof name !== 'string' || typeof referenceKey !== 'string') return Promise.reject('The command name and reference key must be texts');
    if (destination !== undefined && !(destination instanceof ArrayBuffer)) return Promise.reject('The destination must be an ArrayBuffer');
    if (!nativeInvoke) return Promise.reject('Binary answers are unavailable in this window');
    return withArgs(args, (argsJson) => new Promise((resolve, reject) =>
      nativeInvoke(token, name, argsJson, referenceKey, destination === undefined ? null : destination, resolve,
        (error) => reject(asText(error))))
      .then(({ answer, bytes }) => ({ answer: answer === '' ? null : JSON.parse(answer), bytes })));
  };
  const read = (reference) => {
    if (typeof reference !== 'string') return Promise.reject('The binary answer reference must be a text');
    if (!nativeRead) return Promise.reject('Binary answers are unavailable in this window');
    return new Promise((resolve, reject) => nativeRead(token, reference, resolve, (error) => reject(asText(error))));
  };
  Object.defineProperty(window, '__TESSARINE__', {
    value: Object.freeze({ invoke, invokeWithBytes, read, desktop: true }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";
}

}  // namespace tessarine::platform
