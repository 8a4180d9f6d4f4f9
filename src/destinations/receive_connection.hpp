#pragma once

// The responder of a destination-folder request (tag KCD1) from a paired device, reached through
// the connection dispatcher.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::destinations {

asio::awaitable<Status> receive_connection(asio::ip::tcp::socket& stream,
                                           asio::ip::tcp::endpoint peer, state::KeelwayState state,
                                           EventSink& events);

}  // namespace halcyonbay::destinations
