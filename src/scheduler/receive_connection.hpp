#pragma once

// The responder of a schedule-synchronisation connection (tag KCS1): schedule notices and
// cancellation receipts from a paired device, reached through the connection dispatcher.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::scheduler {

asio::awaitable<Status> receive_connection(asio::ip::tcp::socket& stream,
                                           asio::ip::tcp::endpoint peer, state::KeelwayState state,
                                           EventSink& events);

}  // namespace halcyonbay::scheduler
