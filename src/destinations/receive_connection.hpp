#pragma once

// The responder of a destination request (tag KCD1) from a paired device, reached through the
// connection dispatcher, which bounds it to 30 seconds: authenticate the asker, read one request,
// write one answer. Any failure ends the connection without an answer and stays on this device.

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
