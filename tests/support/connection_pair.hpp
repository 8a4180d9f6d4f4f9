#pragma once

// Two ends of one transfer connection on 127.0.0.1, already past the handshake: for tests of
// what travels on a transfer connection.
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
  auto transports = transport_pair();
  co_return ConnectionPair{
      transfer::TransferConnection(std::move(sockets.client), std::move(transports.initiator)),
      transfer::TransferConnection(std::move(sockets.server), std::move(transports.responder))};
}

}  // namespace halcyonbay::test_support
