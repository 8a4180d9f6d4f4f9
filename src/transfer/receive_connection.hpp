#pragma once

// The receiving side of a transfer connection (tag KCT1), reached through the connection
// dispatcher once the tag was read and Nagle's algorithm turned off.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::transfer {

asio::awaitable<Status> receive_connection(asio::ip::tcp::socket& stream,
                                           asio::ip::tcp::endpoint peer, state::KeelwayState state,
                                           EventSink& events);

}  // namespace halcyonbay::transfer
