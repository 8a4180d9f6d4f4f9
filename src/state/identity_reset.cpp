// Giving this device a new identity: a new id and key pair, which ends every pairing.

#include "state/identity_reset.hpp"

#include <algorithm>
#include <set>

#include "common/format.hpp"
#include "common/log.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/host/app_paths.hpp"
#include "platform/noise/key_pair.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::state {

namespace {

using platform::host::kApplicationId;

// `before` first, then what others added meanwhile that `before` does not hold (by `key`).
template <class T, class Key>
std::vector<T> merged(std::vector<T> before, std::vector<T>& now, Key key) {
  // Each item is compared with everything kept so far, including items just appended, so
  // duplicates within `now` collapse too. With `before` {a, b} and `now` {b, c} the result is {a,
  // b, c}, and b is the copy from `before`. Items are moved out of `now`, which the callers then
  // overwrite with the result.
  for (auto& item : now) {
    if (std::none_of(before.begin(), before.end(),
                     [&](const T& kept) { return key(kept) == key(item); })) {
      before.push_back(std::move(item));
    }
  }
  return before;
}

}  // namespace

// Works on memory alone and takes no lock: reset_identity calls it inside the write lock of
// `persisted`. Each old value is moved into the result while its replacement goes in, so
// undo_reset has all it needs without a copy of the whole state.
ResetChanges apply_reset(PersistedState& state, std::string new_device_id,
                         std::string new_public_key) {
  ResetChanges before;
  before.device_id = std::exchange(state.device_id, std::move(new_device_id));
  before.public_key = std::exchange(state.public_key, std::move(new_public_key));
  before.peers = std::exchange(state.peers, {});
  before.schedules = std::exchange(state.schedules, {});
  before.acknowledged_cancellations = std::exchange(state.acknowledged_cancellations, {});
  before.incoming_cancellations = std::exchange(state.incoming_cancellations, {});
  before.incoming_transfer_requests = std::exchange(state.incoming_transfer_requests, {});
  // Every pairing ends, so no approved folder may keep a grant for a removed peer: a device that
  // pairs again under the same id must be approved again.
  std::set<std::string, std::less<>> removed;
  for (const auto& peer : before.peers)
    removed.insert(peer.id);
  for (auto& destination : state.approved_destinations) {
    auto& allowed = destination.allowed_peer_ids;
    if (std::none_of(allowed.begin(), allowed.end(),
                     [&](const std::string& id) { return removed.contains(id); })) {
      // A folder that names no removed peer gets no entry in `allowed_before`, which is how
      // undo_reset knows to leave it alone.
      continue;
    }
    // The full list is copied before the erase. If p1 is a removed peer and x is not, {p1, x} is
    // recorded and {x} remains.
    before.allowed_before[destination.id] = allowed;
    std::erase_if(allowed, [&](const std::string& id) { return removed.contains(id); });
  }
  return before;
}

void undo_reset(PersistedState& state, ResetChanges before) {
  // The id and key are single values, so they are simply overwritten; the lists below are merged,
  // to keep what was added since the reset.
  state.device_id = std::move(before.device_id);
  state.public_key = std::move(before.public_key);
  auto by_id = [](const auto& item) -> const std::string& { return item.id; };
  state.peers = merged(std::move(before.peers), state.peers, by_id);
  state.schedules = merged(std::move(before.schedules), state.schedules, by_id);
  state.incoming_transfer_requests =
      merged(std::move(before.incoming_transfer_requests), state.incoming_transfer_requests, by_id);
  state.acknowledged_cancellations.merge(before.acknowledged_cancellations);
  state.incoming_cancellations.merge_older(std::move(before.incoming_cancellations));
  // Walks the folders that exist now, so one deleted since the reset is not brought back, and one
  // added since then has no recorded list and stays as it is.
  for (auto& destination : state.approved_destinations) {
    auto old = before.allowed_before.find(destination.id);
    if (old == before.allowed_before.end()) continue;
    destination.allowed_peer_ids =
        merged(std::move(old->second), destination.allowed_peer_ids,
               [](const std::string& id) -> const std::string& { return id; });
  }
}

// The order of steps keeps the old identity usable until the new one is saved: store the new
// private key, change the persisted state, save, and only then switch the identity in memory and
// drop the old credential.
Result<LocalIdentity> KeelwayState::reset_identity(std::string_view confirmation) const {
  if (confirmation != "RESET") {
    return fail("Type RESET to confirm removing every paired device and pending schedule");
  }
  if (inner_->network_safety.enabled()) {
    return fail("Turn network sharing off before resetting this device identity");
  }

  // Both the pair and the id are made before anything is changed, so a failure here needs no
  // rollback.
  auto pair = platform::noise::KeyPair::generate();
  if (!pair) return pair.take_error();
  auto new_id = platform::crypto::new_uuid_v4();
  if (!new_id) return new_id.take_error();

  auto& store = *inner_->credentials;
  // Written under the new id, so the old device's item is untouched and still matches the old
  // state if the reset is rolled back.
  if (auto stored = store.write(kApplicationId, *new_id, pair->private_key()); !stored) {
    return fail(format("Could not save the new Halcyonbay credential: {}", stored.error().message));
  }

  auto current = inner_->identity.snapshot();
  if (!current) return current.take_error();
  // Starting from a copy carries over the display name and operating system; only the id and the
  // two keys change.
  LocalIdentity next = *current;
  next.device_id = *new_id;
  next.private_key.assign(pair->private_key().begin(), pair->private_key().end());
  next.public_key.assign(pair->public_key().begin(), pair->public_key().end());
  const std::string new_public_key = platform::crypto::base64_encode(pair->public_key());

  auto changes = inner_->persisted.with_write(
      [&](PersistedState& state) { return apply_reset(state, *new_id, new_public_key); });
  if (!changes) return changes.take_error();

  // The lock of `persisted` is released by now, so other tasks may have changed the state before
  // the undo runs. The identity in memory has not been switched yet, so the rollback needs to
  // cover only the persisted state and the new credential.
  if (Status saved = persist(); !saved) {
    // Undo only what the reset changed; a poisoned lock leaves nothing to undo into.
    (void)inner_->persisted.with_write(
        [&](PersistedState& state) { undo_reset(state, std::move(*changes)); });
    // A failed removal is only logged, so the caller still gets the reason the save failed.
    if (auto removed = store.remove(kApplicationId, *new_id); !removed) {
      log::warn(LOG_TARGET,
                "Could not remove the unused replacement Keychain credential after reset "
                "rollback: {}",
                removed.error().message);
    }
    return saved.take_error();
  }

  // Done only after the save has succeeded, because the rollback above restores neither the
  // identity in memory nor the registries cleared here.
  HB_TRY(inner_->identity.with_write([&](LocalIdentity& identity) { identity = next; }));
  // Clearing the problem lets identity() hand out the new key at once, without a restart, when the
  // old credential was damaged or missing.
  HB_TRY(inner_->identity_status.with_write([](auto& problem) { problem.reset(); }));
  HB_TRY(inner_->discovered_devices.with_write([](auto& devices) { devices.clear(); }));
  HB_TRY(inner_->pending_pairings.with_write([](auto& pairings) { pairings.clear(); }));
  // The devices that asked for a folder are no longer paired.
  HB_TRY(inner_->pending_destination_requests.with_write([](auto& requests) { requests.clear(); }));

  // The old key goes last, when nothing can roll back to it any more. Finding no item is normal
  // here, since a missing credential is one reason to reset. Any other failure is logged and the
  // reset still counts as done.
  if (current->device_id != next.device_id) {
    auto removed = store.remove(kApplicationId, current->device_id);
    if (!removed && !removed.not_found()) {
      log::warn(LOG_TARGET,
                "Device identity reset succeeded, but the obsolete Keychain credential could not "
                "be removed: {}",
                removed.error().message);
    }
  }
  return next;
}

}  // namespace halcyonbay::state
