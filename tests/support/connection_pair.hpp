#pragma once

// Two ends of one transfer connection on 127.0.0.1, already past the handshake: for tests of
// what travels on a transfer connection. Both ends send small messages at once, as the
// application's do (the dialling side and the dispatcher turn Nagle's algorithm off): otherwise
// each answer that follows a small write waits for a delayed acknowledgement.
//
//   auto [sender, receiver] = co_await test_support::connection_pair();

#include <asio/awaitable.hpp>
#include <utility>

#include "support/tcp_pair.hpp"
#include "support/transport_pair.hpp"
#include "transfer/connection/transfer_connection.hpp"

namespace halcyonbay::test_support {

struct ConnectionPair {
  transfer::TransferConnection sender;    // the initiator: it dialled
  transfer::TransferConnection receiver;  // the responder: it accepted
};

inline asio::awaitable<ConnectionPair> connection_pair() {
  auto sockets = co_await tcp_pair();
  sockets.client.set_option(asio::ip::tcp::no_delay(true));
  sockets.server.set_option(asio::ip::tcp::no_delay(true));
  auto transports = transport_pair();
  co_return ConnectionPair{
      transfer::TransferConnection(std::move(sockets.client), std::move(transports.initiator)),
      transfer::TransferConnection(std::move(sockets.server), std::move(transports.responder))};
}

}  // namespace halcyonbay::test_support
