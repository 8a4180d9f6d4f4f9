#pragma once

// The sharing session: nothing listens and nothing is announced until the user starts one, and
// it ends when the user turns it off, when its time runs out, when the machine's IPv4 address set
// changes, or when a new start replaces it.
//
// While it runs, the session task owns the listener (all IPv4 interfaces, on the port of the
// last session when it is free, so that paired devices which cannot discover this one still find
// it; else on one the system picks, kept in the state file for the next), serves each accepted
// connection in a task of its own under the sharing guard (at most 32 at a time, at most 4 of
// them from one address; when all are taken, a newcomer replaces a connection that has proven
// nothing, as slot_replacement.hpp decides, or is turned away), and checks once a second that
// sharing is still on, still this session, and that the addresses have not changed, telling the
// page when a device's connected presence changed. Its stop sequence closes the listener, turns the
// status off, aborts and awaits every connection, shuts discovery down, forgets the session's port,
// devices, presence, pairing code and pending pairings, pauses incoming scheduled work, and emits
// "network-status-changed" and then "devices-changed".

#include <asio/awaitable.hpp>
#include <cstdint>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "network/session_services.hpp"
#include "safety/network_status.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::network {

// Starts (enabled, for 60, 240 or 480 minutes) or stops sharing and returns the status. A start
// while a session runs returns its status unchanged. Every other call first turns sharing off
// and waits until the earlier session is torn down completely; calls run one after another.
// `events` must outlive the session.
asio::awaitable<Result<safety::NetworkStatus>> set_sharing(
    state::KeelwayState state, EventSink& events, bool enabled, std::uint16_t minutes,
    SessionServices services = SessionServices::standard());

}  // namespace halcyonbay::network
