#pragma once

// The one entry point for inbound connections: reads the 4-byte tag within its deadline and hands
// the connection to that service's handler under the handler's own deadline. The stream is
// closed when this returns, whatever the outcome; nothing is ever written back for a refused
// connection.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "network/connection_services.hpp"
#include "network/pairing_code.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::network {

inline constexpr std::string_view CONNECTION_HEADER_TIMED_OUT = "Connection header timed out";
inline constexpr std::string_view UNSUPPORTED_PROTOCOL = "Unsupported Halcyonbay protocol";
inline constexpr std::string_view PAIRING_CODE_REQUIRED = PAIRING_CLOSED_MESSAGE;

asio::awaitable<Status> handle_connection(
    asio::ip::tcp::socket stream, asio::ip::tcp::endpoint peer, state::KeelwayState state,
    EventSink& events, ConnectionServices services = ConnectionServices::standard());

}  // namespace halcyonbay::network
