// Peers, history and the schedule list's limits. Each operation changes `persisted` under its
// write lock, releases it, then saves; none emits an event (its caller does).

#include <algorithm>
#include <map>
#include <vector>

#include "common/format.hpp"
#include "models/kept_text.hpp"
#include "platform/crypto/uuid.hpp"
#include "state/clock.hpp"
#include "state/keelway_state.hpp"
#include "state/peer_settings.hpp"

namespace halcyonbay::state {

namespace {

constexpr std::size_t kIncomingPerPeerLimit = 64;

constexpr std::string_view kDeviceGone = "That paired device no longer exists";

models::PairedDevice* find_peer(PersistedState& state, std::string_view id) {
  auto it = std::find_if(state.peers.begin(), state.peers.end(),
                         [&](const models::PairedDevice& peer) { return peer.id == id; });
  return it == state.peers.end() ? nullptr : &*it;
}

// Whom a kept record counts against: this device's own work (the empty text), or the peer whose
// work it records. Each has its own share, so a peer that floods this device evicts only its own
// records, also when another device goes by the same name. A record from before records named
// their sender's id counts against that sender's name.
std::string history_source(const models::TransferRecord& record) {
  if (record.direction != models::transfer_direction::Received) return {};
  if (record.peer_id) return "peer " + *record.peer_id;
  return "peer name " + record.peer_name;
}

std::string schedule_source(const models::ScheduledTransfer& entry) {
  if (entry.direction != models::schedule_direction::Incoming) return {};
  return "peer " + entry.peer_id.value_or("");
}

}  // namespace

void keep_history_record(PersistedState& state, models::TransferRecord record) {
  models::keep_texts(record);
  auto& history = state.history;
  history.insert(history.begin(), std::move(record));
  // Newest first: the records past their source's limit are that source's oldest.
  std::map<std::string, std::size_t, std::less<>> per_source;
  std::size_t next = 0;
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (++per_source[history_source(history[i])] > HISTORY_LIMIT) continue;
    if (next != i) history[next] = std::move(history[i]);
    ++next;
  }
  history.resize(next);
}

Status KeelwayState::add_history(models::TransferRecord record) const {
  if (record.record_id.empty()) {
    auto id = platform::crypto::new_uuid_v4();
    if (!id) return id.take_error();
    record.record_id = std::move(*id);
  }
  HB_TRY(inner_->persisted.with_write([&](PersistedState& state) {
    if (record.reused.files == 0) {
      auto entry = std::find_if(state.schedules.begin(), state.schedules.end(),
                                [&](const auto& schedule) { return schedule.id == record.job_id; });
      if (entry != state.schedules.end()) record.reused = entry->reused;
    }
    record.reused.bytes = std::min(record.reused.bytes, record.bytes_transferred);
    record.reused.files = std::min(record.reused.files, record.files_transferred);
    keep_history_record(state, std::move(record));
  }));
  return persist();
}

Status KeelwayState::add_peer(models::PairedDevice device) const {
  HB_TRY(inner_->persisted.with_write([&](PersistedState& state) -> Status {
    device.enabled = true;
    if (const models::PairedDevice* known = find_peer(state, device.id)) {
      if (known->public_key != device.public_key) {
        return fail(
            format("Pairing stopped: device ID {} is already pinned to a different cryptographic "
                   "identity. Forget the existing device explicitly before pairing a replacement.",
                   device.id));
      }
      // A re-pairing of the same device keeps the user's settings for it.
      device.paired_at = known->paired_at;
      device.incoming_policy = known->incoming_policy;
      device.connection_mode = known->connection_mode;
      device.receive_destination_id = known->receive_destination_id;
      device.allow_folder_access = known->allow_folder_access;
    }
    std::erase_if(state.peers, [&](const auto& peer) { return peer.id == device.id; });
    state.peers.push_back(std::move(device));
    return {};
  }));
  return persist_device_change();
}

Status KeelwayState::remove_peer(std::string_view device_id) const {
  HB_TRY(inner_->persisted.with_write([&](PersistedState& state) {
    std::erase_if(state.peers, [&](const auto& peer) { return peer.id == device_id; });
    std::erase_if(state.incoming_transfer_requests,
                  [&](const auto& request) { return request.peer_id == device_id; });
    state.incoming_cancellations.erase_peer(device_id);
    // In the same step, so that no folder stays approved for the forgotten device, which a
    // device paired again under its id would inherit.
    for (auto& destination : state.approved_destinations)
      std::erase(destination.allowed_peer_ids, device_id);
  }));
  // A request it made can no longer be answered; a chooser open for one approves nothing.
  Status ended = inner_->pending_destination_requests.with_write([&](auto& requests) {
    std::erase_if(requests, [&](const auto& entry) { return entry.second.peer_id == device_id; });
  });
  HB_TRY(persist_device_change());
  return ended;
}

Status configure_peer_in(PersistedState& state, std::string_view device_id,
                         models::ConnectionMode mode, models::IncomingPolicy policy,
                         std::optional<std::string> receive_destination_id,
                         bool allow_folder_access) {
  if (receive_destination_id &&
      (receive_destination_id->empty() || *receive_destination_id == "default")) {
    receive_destination_id.reset();
  }
  // The folder is checked first, and for every mode: an unusable choice is always reported.
  if (receive_destination_id) {
    auto folder =
        std::find_if(state.approved_destinations.begin(), state.approved_destinations.end(),
                     [&](const StoredDestination& d) { return d.id == *receive_destination_id; });
    if (folder == state.approved_destinations.end()) {
      return fail("That receiving folder is no longer approved");
    }
    const auto& allowed = folder->allowed_peer_ids;
    if (!folder->enabled || std::find(allowed.begin(), allowed.end(), device_id) == allowed.end()) {
      return fail("That receiving folder is not available to this device");
    }
  }
  models::PairedDevice* peer = find_peer(state, device_id);
  if (peer == nullptr) return fail(std::string(kDeviceGone));
  peer->connection_mode = mode;
  if (mode == models::ConnectionMode::SendOnly) {
    peer->incoming_policy = models::IncomingPolicy::Block;
    peer->receive_destination_id.reset();
    peer->allow_folder_access = false;
  } else {
    peer->incoming_policy = policy;
    peer->receive_destination_id = std::move(receive_destination_id);
    peer->allow_folder_access = allow_folder_access;
  }
  return {};
}

Status KeelwayState::configure_peer(std::string_view device_id, models::ConnectionMode mode,
                                    models::IncomingPolicy policy,
                                    std::optional<std::string> receive_destination_id,
                                    bool allow_folder_access) const {
  HB_TRY(inner_->persisted.with_write([&](PersistedState& state) {
    return configure_peer_in(state, device_id, mode, policy, std::move(receive_destination_id),
                             allow_folder_access);
  }));
  return persist_device_change();
}

Status KeelwayState::set_peer_enabled(std::string_view device_id, bool enabled) const {
  HB_TRY(inner_->persisted.with_write([&](PersistedState& state) -> Status {
    models::PairedDevice* peer = find_peer(state, device_id);
    if (peer == nullptr) return fail(std::string(kDeviceGone));
    peer->enabled = enabled;
    return {};
  }));
  return persist_device_change();
}

Status KeelwayState::persist_device_change() const {
  Status saved = persist();
  inner_->device_changes.notify();
  return saved;
}

void prune_schedules(PersistedState& state) {
  auto& schedules = state.schedules;
  std::vector<bool> kept(schedules.size(), true);
  std::map<std::string, std::size_t, std::less<>> finished_per_source;
  std::map<std::string, std::size_t, std::less<>> incoming_per_peer;
  for (std::size_t i = schedules.size(); i-- > 0;) {
    const auto& entry = schedules[i];
    if (schedule_is_finished(entry.status)) {
      kept[i] = ++finished_per_source[schedule_source(entry)] <= FINISHED_SCHEDULES_LIMIT;
    } else if (entry.direction == models::schedule_direction::Incoming) {
      kept[i] = ++incoming_per_peer[entry.peer_id.value_or("")] <= kIncomingPerPeerLimit;
    }
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i < schedules.size(); ++i) {
    if (!kept[i]) continue;
    if (next != i) schedules[next] = std::move(schedules[i]);
    ++next;
  }
  schedules.resize(next);
}

}  // namespace halcyonbay::state
