#pragma once

// The pairing code that admits incoming pairing attempts: six random digits, valid for 600
// seconds, good for one successful pairing and used up by 20 wrong claims, whatever addresses they
// come from. The gate in front of the pairing responder admits a connection only while a code is
// valid and the caller's address has attempts left.

#include <asio/ip/address.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "models/command_results.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::network {

// The gate's refusal: no code, an expired code, or no attempts left for the address.
inline constexpr std::string_view PAIRING_CLOSED_MESSAGE =
    "Create a fresh pairing code to accept pairing attempts";

// Replaces the current code with a new one and gives every address a fresh allowance. Fails with
// the sharing-off sentence while sharing is off, with the identity's sentence when the identity is
// unusable, or with a lock's sentence.
Result<models::PairingCode> create_pairing_code(const state::KeelwayState& state);

// Compares a code with the one typed, in time that does not depend on where they differ.
bool pairing_codes_equal(std::string_view expected, std::string_view given);

// Wrong claims a code survives: the one that reaches this number removes it, so guessing is
// bounded per code and not only per address (addresses are cheap on a local network).
inline constexpr std::uint32_t PAIRING_WRONG_CLAIMS_PER_CODE = 20;

// The responder's check of a claim at `now`: accepted when a code exists, equals `claimed` and
// expires at or after `now`; an accepted code is removed, so it admits one pairing. A claim
// refused while a code exists counts in `wrong_claims`, and the code is removed at the limit.
bool take_pairing_code(std::optional<models::PairingCode>& current, std::uint32_t& wrong_claims,
                       std::string_view claimed, std::int64_t now);

// Counts one pairing attempt from an address and says whether it may go on.
using PairingAttemptCheck =
    std::function<Result<bool>(const state::KeelwayState&, const asio::ip::address&)>;

// The dispatcher's gate for a pairing connection from `peer`: a code valid strictly before its
// expiry, then one attempt counted by `allow` (the attempt limiter unless a test says otherwise).
// Fails with "Pairing lock poisoned", the limiter's lock sentence, or PAIRING_CLOSED_MESSAGE.
// Connections refused for want of a code are not counted.
Status pairing_gate(const state::KeelwayState& state, const asio::ip::address& peer);
Status pairing_gate_at(const state::KeelwayState& state, const asio::ip::address& peer,
                       std::int64_t now, const PairingAttemptCheck& allow = {});

}  // namespace halcyonbay::network
