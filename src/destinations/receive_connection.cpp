#include "destinations/receive_connection.hpp"

namespace halcyonbay::destinations {

// Destination requests are not built yet: the connection ends before the handshake.
asio::awaitable<Status> receive_connection(asio::ip::tcp::socket&, asio::ip::tcp::endpoint,
                                           state::KeelwayState, EventSink&) {
  co_return fail("This device cannot answer destination requests yet.");
}

}  // namespace halcyonbay::destinations
