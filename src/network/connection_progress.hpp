#pragma once

// What each connection that the sharing session serves has proven. The session opens an entry
// when it admits a connection and closes it when it lets the connection go; the responders note
// on it a paired device that proved itself or a pairing that presented the code on offer, and the
// session reads that when every slot is taken and a newcomer needs one, and when the connection
// ends, to know whether its address owes for it (slot_replacement.hpp). A note for a connection
// the session does not serve, such as a handshake run outside a session, is dropped. Kept one
// registry per shared state, as the session's own handle is (session_slot.hpp).

#include <asio/ip/tcp.hpp>
#include <map>
#include <optional>

#include "state/keelway_state.hpp"

namespace halcyonbay::network {

// What one connection has proven so far.
struct ConnectionProgress {
  // A paired device proved itself on it, or a pairing presented the code on offer; it stays so
  // while the connection lasts.
  bool proven = false;
};

// By the connection's remote end.
using ConnectionProgressMap = std::map<asio::ip::tcp::endpoint, ConnectionProgress>;

void open_progress(const state::KeelwayState& state, const asio::ip::tcp::endpoint& from);
// Answers what the connection proved, none when no entry was open.
std::optional<ConnectionProgress> close_progress(const state::KeelwayState& state,
                                                 const asio::ip::tcp::endpoint& from);

void note_proven(const state::KeelwayState& state, const asio::ip::tcp::endpoint& from);

// What every connection the session serves has proven.
ConnectionProgressMap connection_progress(const state::KeelwayState& state);

}  // namespace halcyonbay::network
