#pragma once

// The change an identity reset makes to the persisted state, and its undo. A failed save undoes
// exactly what the reset changed, so that whatever other tasks changed meanwhile survives.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "state/persisted_state.hpp"

namespace halcyonbay::state {

struct ResetChanges {
  std::string device_id;
  std::string public_key;
  std::vector<models::PairedDevice> peers;
  std::vector<models::ScheduledTransfer> schedules;
  std::set<models::CancellationKey> acknowledged_cancellations;
  CancellationLog incoming_cancellations;
  std::vector<models::IncomingTransferRequest> incoming_transfer_requests;
  // The allowed peers, before the reset, of each approved destination (by id) it changed.
  std::map<std::string, std::vector<std::string>> allowed_before;
};

// Sets the new device id and public key, clears the peers, schedules, both cancellation sets and
// the incoming requests, and takes the removed peers out of every approved destination (a device
// that pairs again under the same id must be approved again). Returns what it replaced.
ResetChanges apply_reset(PersistedState& state, std::string new_device_id,
                         std::string new_public_key);

// Puts back what apply_reset replaced; entries added since then stay, after the restored ones.
void undo_reset(PersistedState& state, ResetChanges before);

}  // namespace halcyonbay::state
