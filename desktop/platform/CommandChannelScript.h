// The page side of the named-command channel, injected into the app's own
// top frame only. The per-run token never leaves this closure, so script in
// any other frame cannot forge a call even though it sees the handler.
// invokeWithBytes() runs a command with the same token and takes the large
// binary answer it names (BinaryAnswers.h) in the same trip.
#pragma once

#include <string>

#include "BinaryReadMessages.h"

namespace tessarine::platform {

// The script spells this same word out as `handlers.tessarine`, so the two must change together.
// With a mismatch the script finds no handler, returns early, and the page gets no `__TESSARINE__`
// object.
inline constexpr const char* kChannelHandlerName = "tessarine";

// Joins raw string pieces around the token and the hidden function's name. The token is pasted
// unescaped between double quotes, so it must hold no quote, backslash or line break, or the
// script would not parse. The hidden function is captured and deleted before the handler check, so
// it leaves the window even when the script then returns early.
inline std::string commandChannelScript(const std::string& token) {
    // Inside the script, failures reach the page as plain text: `asText` unwraps errors, and
    // arguments that cannot be turned into JSON reject before anything is posted. Missing values
    // are evened out on both ways: `invoke('x')` sends the arguments `{}`, an undefined result
    // becomes null, and so does an empty `answer` from the binary call. An omitted destination
    // goes to the native function as null, so its argument positions stay fixed. The exposed
    // object is frozen and its property locked, so later page script cannot swap the calls.
    return R"JS((() => {
  const token = ")JS" + token + R"JS(";
  // Put there by our web-process extension; taken away before page scripts run.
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
  // The extension settles from outside any script task, where WebKit runs
  // the promise's reactions only with its next task (half a millisecond or
  // more later). A listener call is script entry of WebKit's own, and
  // leaving it runs them at once.
  const checkpoint = new EventTarget();
  const settled = new Event('settled');
  checkpoint.addEventListener('settled', () => {});
  const settledNow = (settle) => (value) => { settle(value); checkpoint.dispatchEvent(settled); };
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
      nativeInvoke(token, name, argsJson, referenceKey, destination === undefined ? null : destination, settledNow(resolve),
        settledNow((error) => reject(asText(error)))))
      .then(({ answer, bytes }) => ({ answer: answer === '' ? null : JSON.parse(answer), bytes })));
  };
  Object.defineProperty(window, '__TESSARINE__', {
    value: Object.freeze({ invoke, invokeWithBytes, desktop: true }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";
}

}  // namespace tessarine::platform
