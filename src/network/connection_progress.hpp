#pragma once

// How far each connection that the sharing session serves has come. The session opens an entry
// when it admits a connection and closes it when it lets the connection go; the handshakes on the
// connection note what it has shown, and the session reads that when every slot is taken and a
// newcomer needs one (slot_replacement.hpp). A note for a connection the session does not serve,
// such as a handshake run outside a session, is dropped. Kept one registry per shared state, as
// the session's own handle is (session_slot.hpp).

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <map>
#include <optional>

#include "state/keelway_state.hpp"

namespace halcyonbay::network {

// What one connection has shown so far.
struct ConnectionProgress {
  // When its handshake read the peer's first message and answered it.
  std::optional<std::chrono::steady_clock::time_point> first_exchange;
  bool code_presented = false;  // a pairing on it presented the code on offer
};

// By the connection's remote end.
using ConnectionProgressMap = std::map<asio::ip::tcp::endpoint, ConnectionProgress>;

void open_progress(const state::KeelwayState& state, const asio::ip::tcp::endpoint& from);
void close_progress(const state::KeelwayState& state, const asio::ip::tcp::endpoint& from);

void note_first_exchange(
    const state::KeelwayState& state, const asio::ip::tcp::endpoint& from,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
void note_code_presented(const state::KeelwayState& state, const asio::ip::tcp::endpoint& from);

// What every connection the session serves has shown.
ConnectionProgressMap connection_progress(const state::KeelwayState& state);

}  // namespace halcyonbay::network
