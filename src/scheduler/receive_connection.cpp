#include "scheduler/receive_connection.hpp"

namespace halcyonbay::scheduler {

// Schedule synchronisation is not built yet: the connection ends before the handshake.
asio::awaitable<Status> receive_connection(asio::ip::tcp::socket&, asio::ip::tcp::endpoint,
                                           state::KeelwayState, EventSink&) {
  co_return fail("This device cannot take schedule messages yet.");
}

}  // namespace halcyonbay::scheduler
