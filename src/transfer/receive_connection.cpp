#include "transfer/receive_connection.hpp"

namespace halcyonbay::transfer {

// Receiving is not built yet: the connection ends before the handshake.
asio::awaitable<Status> receive_connection(asio::ip::tcp::socket&, asio::ip::tcp::endpoint,
                                           state::KeelwayState, EventSink&) {
  co_return fail("This device cannot receive transfers yet.");
}

}  // namespace halcyonbay::transfer
