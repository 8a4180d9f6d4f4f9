/*
 * Holds the outcome of a pairing run between the handshake and the user's decision, in a map keyed
 * by a random UUID and guarded by its own lock. Storing adds an entry, and confirming or rejecting
 * removes it; confirming alone goes on to add the device to the peers. The variants with a `now`
 * argument do the work, and the others pass them the current clock.
 */
#include "network/pairing_pending.hpp"

#include <optional>
#include <utility>

#include "models/event_payloads.hpp"
#include "platform/crypto/uuid.hpp"
#include "state/clock.hpp"
#include "state/registries.hpp"

namespace halcyonbay::network {

using PendingPairings = std::map<std::string, state::PendingPairing>;

Result<std::string> store_pending_pairing_at(const state::KeelwayState& state,
                                             models::PairedDevice device, std::string sas,
                                             std::int64_t now) {
  auto id = platform::crypto::new_uuid_v4();
  if (!id) return id.take_error();
  // Purging happens just here, so an expired entry can stay in the map until the next pairing is
  // stored; confirmation therefore checks the expiry itself. An entry stored at 1000 expires at
  // 1600: it can be confirmed at 1600 but not at 1601.
  HB_TRY(state->pending_pairings.with_write([&](PendingPairings& pending) {
    state::remove_expired_pairings(pending, now);
    pending.insert_or_assign(*id, state::PendingPairing{std::move(device), std::move(sas),
                                                        now + state::PENDING_LIFETIME_SECONDS});
  }));
  return std::move(id).value();
}

Result<std::string> store_pending_pairing(const state::KeelwayState& state,
                                          models::PairedDevice device, std::string sas) {
  return store_pending_pairing_at(state, std::move(device), std::move(sas), state::now_unix());
}

Result<models::PairedDevice> confirm_pairing_at(const state::KeelwayState& state, EventSink& events,
                                                std::string_view pending_id, std::string_view sas,
                                                std::int64_t now) {
  // Finding and erasing share one write lock, so of two confirmations with the same id the second
  // finds nothing. Because the entry is gone before the SAS is compared, a wrong string cannot be
  // followed by another try.
  auto taken = state->pending_pairings.with_write(
      [&](PendingPairings& pending) -> std::optional<state::PendingPairing> {
        auto found = pending.find(std::string(pending_id));
        if (found == pending.end()) return std::nullopt;
        // Moved out before the erase, which destroys the map's element and invalidates `found`.
        state::PendingPairing entry = std::move(found->second);
        pending.erase(found);
        return entry;
      });
  if (!taken) return taken.take_error();
  // An unknown id and an expired entry get the same sentence. The empty case must be tested first,
  // since the expiry is read through the optional.
  if (!*taken || (*taken)->expires_at < now) return fail(std::string(PAIRING_EXPIRED_MESSAGE));
  const state::PendingPairing& entry = **taken;
  if (entry.sas != sas) return fail(std::string(PAIRING_SAS_CHANGED_MESSAGE));
  // Runs after the lock is released. If it fails, no event is emitted and the pending entry is
  // already gone, so the devices have to pair again.
  HB_TRY(state.add_peer(entry.device));
  (void)events.emit(models::event_name::DevicesChanged, "null");
  return entry.device;
}

Result<models::PairedDevice> confirm_pairing(const state::KeelwayState& state, EventSink& events,
                                             std::string_view pending_id, std::string_view sas) {
  return confirm_pairing_at(state, events, pending_id, sas, state::now_unix());
}

Status reject_pairing(const state::KeelwayState& state, std::string_view pending_id) {
  return state->pending_pairings.with_write(
      [&](PendingPairings& pending) { pending.erase(std::string(pending_id)); });
}

}  // namespace halcyonbay::network
