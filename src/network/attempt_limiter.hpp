#pragma once

// The per-address limit on pairing attempts: 5 admitted attempts per address in a window of 600
// seconds from its first attempt, at most 256 addresses tracked; while 256 windows are open, new
// addresses are refused. A new pairing code clears every window.

#include <asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "common/result.hpp"
#include "state/keelway_state.hpp"
#include "state/registries.hpp"

namespace halcyonbay::network {

inline constexpr std::uint8_t PAIRING_ATTEMPTS_PER_WINDOW = 5;
inline constexpr std::int64_t PAIRING_ATTEMPT_WINDOW_SECONDS = 600;
inline constexpr std::size_t PAIRING_ADDRESSES_TRACKED = 256;

using PairingAttempts = std::map<std::string, state::PairingAttemptWindow>;

// True when the attempt from `address` is admitted, and then counted; false once its window holds
// 5 attempts, or for a new address while 256 are tracked. Fails with "Pairing attempt lock
// poisoned".
Result<bool> allow_pairing_attempt(const state::KeelwayState& state,
                                   const asio::ip::address& address);
Result<bool> allow_pairing_attempt_at(const state::KeelwayState& state,
                                      const asio::ip::address& address, std::int64_t now);

// The decision itself on the map, keyed by the address's text: drops ended windows, refuses a new
// address when the map is full, then counts.
bool count_pairing_attempt(PairingAttempts& attempts, const std::string& address, std::int64_t now);

}  // namespace halcyonbay::network
