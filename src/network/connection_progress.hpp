#pragma once

// What each connection that the sharing session serves has proven short of a paired device's key
// (which the presence registry knows, peer_presence.hpp). The session opens an entry when it
// admits a connection and closes it when it lets the connection go; the pairing responder notes
// a right code on it, and the session reads that when every slot is taken and a newcomer needs
// one (slot_replacement.hpp). A note for a connection the session does not serve, such as a
// pairing run outside a session, is dropped. Kept one registry per shared state, as the session's
// own handle is (session_slot.hpp).

#include <asio/ip/tcp.hpp>
#include <map>

#include "state/keelway_state.hpp"

namespace halcyonbay::network {

// What one connection has proven so far.
struct ConnectionProgress {
  bool code_presented = false;  // a pairing on it presented the code on offer
};

// By the connection's remote end.
using ConnectionProgressMap = std::map<asio::ip::tcp::endpoint, ConnectionProgress>;

void open_progress(const state::KeelwayState& state, const asio::ip::tcp::endpoint& from);
void close_progress(const state::KeelwayState& state, const asio::ip::tcp::endpoint& from);

void note_code_presented(const state::KeelwayState& state, const asio::ip::tcp::endpoint& from);

// What every connection the session serves has proven.
ConnectionProgressMap connection_progress(const state::KeelwayState& state);

}  // namespace halcyonbay::network
