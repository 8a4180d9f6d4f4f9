#include "network/attempt_limiter.hpp"

#include "state/clock.hpp"

namespace halcyonbay::network {

bool count_pairing_attempt(PairingAttempts& attempts, const std::string& address,
                           std::int64_t now) {
  std::erase_if(attempts, [now](const auto& entry) { return entry.second.window_ends_at <= now; });
  auto window = attempts.find(address);
  if (window == attempts.end()) {
    // A full map refuses newcomers rather than evicting: eviction would hand a locked-out address
    // a fresh allowance as soon as enough other addresses had knocked.
    if (attempts.size() >= PAIRING_ADDRESSES_TRACKED) return false;
    window =
        attempts
            .emplace(address, state::PairingAttemptWindow{now + PAIRING_ATTEMPT_WINDOW_SECONDS, 0})
            .first;
  }
  if (window->second.attempts >= PAIRING_ATTEMPTS_PER_WINDOW) return false;
  ++window->second.attempts;
  return true;
}

Result<bool> allow_pairing_attempt_at(const state::KeelwayState& state,
                                      const asio::ip::address& address, std::int64_t now) {
  return state->pairing_attempts.with_lock([&](PairingAttempts& attempts) {
    return count_pairing_attempt(attempts, address.to_string(), now);
  });
}

Result<bool> allow_pairing_attempt(const state::KeelwayState& state,
                                   const asio::ip::address& address) {
  return allow_pairing_attempt_at(state, address, state::now_unix());
}

}  // namespace halcyonbay::network
