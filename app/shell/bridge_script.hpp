#pragma once

// The script the shell injects into its page before any of the page's own scripts run. It gives
// the page one global, window.__HALCYONBAY__, with
//   invoke(command, args) -> Promise: resolves with the command's decoded JSON value (null for
//     none), rejects with the backend's sentence as a string;
//   listen(event, handler) -> Promise: resolves once subscribed, with a function that
//     unsubscribes; the handler receives { event, payload } with the payload decoded.
// A call crosses as one string, "{command}\n{JSON arguments}", through the script message
// handler "halcyonbay"; its reply is "1{JSON value}" or "0{sentence}". Events arrive through the
// non-writable window.__HALCYONBAY_EVENT__(name, payloadText), called by the shell only.

#include <string_view>

namespace halcyonbay::app {

inline constexpr std::string_view MESSAGE_HANDLER_NAME = "halcyonbay";

inline constexpr std::string_view BRIDGE_SCRIPT = R"JS((() => {
  'use strict';
  if (window.__HALCYONBAY__) return;
  const channel = window.webkit.messageHandlers.halcyonbay;
  const listeners = new Map();

  const invoke = (command, args) => {
    let message;
    try {
      message = `${String(command)}\n${JSON.stringify(args ?? {})}`;
    } catch (error) {
      return Promise.reject(`Error: ${error.message}`);
    }
    return channel.postMessage(message).then((reply) => {
      if (typeof reply !== 'string' || reply.length === 0) {
        throw 'Halcyonbay did not answer this request.';
      }
      if (reply[0] === '1') return JSON.parse(reply.slice(1));
      throw reply.slice(1);
    });
  };

  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== 'function') return Promise.reject('Error: listen needs a function');
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (message) => handler(message);
    listeners.get(name).add(entry);
    return Promise.resolve(() => { listeners.get(name)?.delete(entry); });
  };

  const deliver = (event, payloadText) => {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) return;
    const payload = JSON.parse(payloadText);
    for (const handler of [...handlers]) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  Object.defineProperty(window, '__HALCYONBAY__', {
    value: Object.freeze({ invoke, listen }),
  });
  Object.defineProperty(window, '__HALCYONBAY_EVENT__', { value: deliver });
})();
)JS";

}  // namespace halcyonbay::app
