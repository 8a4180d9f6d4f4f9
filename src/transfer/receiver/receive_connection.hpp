#pragma once

// The receiving side of a transfer connection (tag KCT1), reached through the connection
// dispatcher once the tag was read and Nagle's algorithm turned off. It authenticates the
// sender, answers Auth, reads Start and applies the protocol version gates, then asks the
// admission (receive_admission.hpp) whether the transfer may be received and where, before it
// reads the sender's rename list and runs the receive itself (receive_session.hpp). A
// cancellation receipt from the sender stops it wherever it waits; so does the user's change to
// the sending device that the admission would now refuse (receive_revocation.hpp).
//
// Disk work goes to the blocking pool of the runtime that runs the calling task.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::transfer {

// Nothing when the transfer completed (receipt written) or the sender cancelled it; else the
// sentence it ended with.
asio::awaitable<Status> receive_connection(asio::ip::tcp::socket& stream,
                                           asio::ip::tcp::endpoint peer, state::KeelwayState state,
                                           EventSink& events);

}  // namespace halcyonbay::transfer
