#pragma once

// What the connection dispatcher hands each service's connections to, and how long each may run.
// The defaults are the system's own handlers and limits; tests put their own in.

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "network/pairing_code.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::network {

// Serves one connection after its tag: the stream, the peer's socket address, the state and
// where events go. Returns nothing or the sentence the connection ended with.
using ConnectionHandler = std::function<asio::awaitable<Status>(
    asio::ip::tcp::socket&, asio::ip::tcp::endpoint, state::KeelwayState, EventSink&)>;

struct ConnectionDeadlines {
  std::chrono::steady_clock::duration tag = std::chrono::seconds(3);
  std::chrono::steady_clock::duration destination_request = std::chrono::seconds(30);
  std::chrono::steady_clock::duration schedule = std::chrono::seconds(12);
  std::chrono::steady_clock::duration pairing = std::chrono::seconds(10);
};

struct ConnectionServices {
  ConnectionHandler receive_transfer;             // KCT1
  ConnectionHandler receive_schedule;             // KCS1
  ConnectionHandler receive_destination_request;  // KCD1
  PairingAttemptCheck allow_pairing_attempt;      // KCP2, before the responder
  ConnectionHandler pair_as_responder;            // KCP2
  ConnectionDeadlines deadlines;

  // The system's own handlers.
  static ConnectionServices standard();
};

}  // namespace halcyonbay::network
