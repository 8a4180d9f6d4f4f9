#pragma once

// The pairing protocol. The initiator connects to the address its user typed, writes `KCP2` and
// runs a Noise XX handshake: the responder shows its hello, the initiator answers with the code
// its user typed and its own hello, and the responder's verdict comes back encrypted. When the
// code was accepted both sides derive the same short authentication string from the handshake
// hash and keep the other device as a pending pairing; nothing is trusted until each user has
// compared the strings and confirmed.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/command_results.hpp"
#include "network/dial_host.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::network {

inline constexpr auto PAIRING_CONNECT_DEADLINE = std::chrono::seconds(8);
inline constexpr auto PAIRING_DEADLINE = std::chrono::seconds(15);

inline constexpr std::string_view PAIRING_TIMED_OUT_MESSAGE =
    "Pairing timed out; check the other app and try again";
inline constexpr std::string_view PAIRING_CODE_ACCEPTED_MESSAGE =
    "Pairing code accepted; compare the verification code on both computers";
inline constexpr std::string_view PAIRING_CODE_REFUSED_MESSAGE =
    "That pairing code is invalid or expired";
inline constexpr std::string_view PAIRING_NO_IDENTITY_KEY_MESSAGE =
    "The remote device did not provide an identity key";

// The body of the pair_with_device command: pairs with the device listening at `address`
// ("host:port") using the code its user shows, inside the sharing guard and within 15 seconds.
// Answers the pending pairing (paired false, its id and the SAS) or a sentence. A host name is
// looked up with `resolve` (the system's resolver unless a test says otherwise), a lookup the
// guard and the deadlines abandon when they end the pairing.
asio::awaitable<Result<models::PairingResult>> pair_with(state::KeelwayState state,
                                                         std::string address, std::string code,
                                                         ResolveHost resolve = resolve_host);

// The same without the guard and the overall deadline: connects (8 seconds at most) and pairs.
asio::awaitable<Result<models::PairingResult>> pair_with_enabled(
    state::KeelwayState state, std::string address, std::string code,
    ResolveHost resolve = resolve_host);

// The initiator's side on a connected stream, from the tag on.
asio::awaitable<Result<models::PairingResult>> pair_as_initiator(asio::ip::tcp::socket& stream,
                                                                 state::KeelwayState state,
                                                                 std::string code);

// The responder's side of a connection whose tag `KCP2` was read and admitted by the gate. A
// refused code is answered and is no error; an accepted one is used up, the claimant becomes a
// pending pairing and "pairing-confirmation-required" is emitted. No deadline of its own.
asio::awaitable<Status> pair_as_responder(asio::ip::tcp::socket& stream,
                                          asio::ip::tcp::endpoint peer, state::KeelwayState state,
                                          EventSink& events);

}  // namespace halcyonbay::network
