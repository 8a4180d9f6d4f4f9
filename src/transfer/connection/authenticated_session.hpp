#pragma once

// The mutual authentication that opens every connection between paired devices (except pairing,
// which has its own): a Noise XX handshake with each device's identity key as its static key,
// then a check that the other side's key is the one pinned for that paired device.
//
//   1  initiator -> responder   e                (empty payload)
//   2  responder -> initiator   e, ee, s, es     (empty payload: nothing that names this device
//                                                 before the caller has proved it is paired)
//   3  initiator -> responder   s, se            initiator's DeviceHello
//
// Each handshake message is one frame. Neither side sets a deadline: the caller bounds the whole
// handshake with its own.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <string_view>

#include "common/result.hpp"
#include "models/paired_device.hpp"
#include "network/peer_presence.hpp"
#include "platform/noise/transport.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::transfer {

// The initiator's refusal of a responder whose key is not the pinned one.
inline constexpr std::string_view IDENTITY_CHANGED_MESSAGE =
    "The other device's identity no longer matches the paired device. Pair it again before "
    "transferring.";

struct AuthenticatedPeer {
  platform::noise::Transport transport;
  models::PairedDevice device;  // as stored before this handshake recorded its address
  // The device counts as online while the connection's owner keeps this.
  network::PresenceLease presence;
};

// Runs the initiator towards `device` (the caller's copy of the paired record) on a connected
// stream whose tag is written, and answers with that copy. Stops after message 2, before
// revealing this device, when the responder's key is not the pinned one. Does not look at the
// device's enabled flag.
asio::awaitable<Result<AuthenticatedPeer>> authenticated_initiator(asio::ip::tcp::socket& stream,
                                                                   state::KeelwayState state,
                                                                   models::PairedDevice device);

// Runs the responder on an accepted stream whose tag was read. Admits only an enabled paired
// device whose id and pinned key both match; anyone else gets "Untrusted transfer attempt from
// {ip}". Records the peer's address (its IP and the listen port from its hello); an address that
// cannot be saved stays in memory and is logged, never refused.
asio::awaitable<Result<AuthenticatedPeer>> authenticated_responder(asio::ip::tcp::socket& stream,
                                                                   state::KeelwayState state,
                                                                   asio::ip::tcp::endpoint peer);

}  // namespace halcyonbay::transfer
