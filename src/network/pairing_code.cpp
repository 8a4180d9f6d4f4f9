/*
 * Keeps the one current pairing code in the shared state and decides when it admits a caller.
 * Creating a code overwrites the old one and resets both guess counts, per address and per code.
 * The gate looks at the code without changing it, while the claim check uses it up. A connection
 * that passes the gate can therefore still be refused when its claim is checked.
 */
#include "network/pairing_code.hpp"

#include <openssl/crypto.h>

#include <string>

#include "network/attempt_limiter.hpp"
#include "platform/crypto/random.hpp"
#include "safety/network_safety.hpp"
#include "state/clock.hpp"

namespace halcyonbay::network {

Result<models::PairingCode> create_pairing_code(const state::KeelwayState& state) {
  if (!state->network_safety.enabled()) return fail(std::string(safety::SHARING_OFF_MESSAGE));
  HB_TRY(state.identity());
  HB_TRY(state->pairing_attempts.with_lock([](PairingAttempts& attempts) { attempts.clear(); }));
  auto drawn = platform::crypto::random_uniform(0, 999'999);
  if (!drawn) return drawn.take_error();
  models::PairingCode code =
      models::make_pairing_code(static_cast<std::uint32_t>(*drawn), state::now_unix());
  HB_TRY(state->pairing_code.with_write([&](auto& current) {
    current = code;
    // The count belongs to the code, so both change under one write lock. Otherwise a new code
    // could inherit 19 wrong claims and be gone after the first typing mistake.
    state->wrong_pairing_claims = 0;
  }));
  return code;
}

bool pairing_codes_equal(std::string_view expected, std::string_view given) {
  // A length mismatch still walks the expected code, so the time taken shows nothing of it.
  const bool same_length = expected.size() == given.size();
  const std::string_view against = same_length ? given : expected;
  // An empty view may carry a null pointer, so the comparison is skipped for it; an empty expected
  // code then matches just an empty claim, through same_length.
  const bool same_bytes =
      expected.empty() || CRYPTO_memcmp(expected.data(), against.data(), expected.size()) == 0;
  return same_length && same_bytes;
}

bool take_pairing_code(std::optional<models::PairingCode>& current, std::uint32_t& wrong_claims,
                       std::string_view claimed, std::int64_t now) {
  if (!current) return false;
  // An expired code fails here whatever was typed, and the claim still counts as a wrong one
  // below.
  if (current->expires_at >= now && pairing_codes_equal(current->code, claimed)) {
    current.reset();
    return true;
  }
  // Counts before comparing: after 19 wrong claims the next makes 20 and removes the code. Later
  // claims return at the first check and leave the count alone.
  if (++wrong_claims >= PAIRING_WRONG_CLAIMS_PER_CODE) current.reset();
  return false;
}

Status pairing_gate_at(const state::KeelwayState& state, const asio::ip::address& peer,
                       std::int64_t now, const PairingAttemptCheck& allow) {
  auto open = state->pairing_code.with_read([now](const std::optional<models::PairingCode>& code) {
    return code.has_value() && now < code->expires_at;
  });
  // The outer result tells whether the lock could be taken, the inner bool whether a valid code
  // exists; test them in this order.
  if (!open) return fail("Pairing lock poisoned");
  if (!*open) return fail(std::string(PAIRING_CLOSED_MESSAGE));
  auto allowed = allow ? allow(state, peer) : allow_pairing_attempt_at(state, peer, now);
  if (!allowed) return allowed.take_error();
  if (!*allowed) return fail(std::string(PAIRING_CLOSED_MESSAGE));
  return {};
}

Status pairing_gate(const state::KeelwayState& state, const asio::ip::address& peer) {
  return pairing_gate_at(state, peer, state::now_unix());
}

}  // namespace halcyonbay::network
