// The user's decisions: answering one request, and changing a device's policy.

#include <algorithm>
#include <optional>
#include <vector>

#include "approvals/approvals.hpp"
#include "approvals/records.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "platform/crypto/uuid.hpp"
#include "scheduler/store.hpp"
#include "state/clock.hpp"

namespace halcyonbay::approvals {

namespace {

namespace request_status = models::request_status;
namespace schedule_status = models::schedule_status;
using models::IncomingTransferRequest;
using models::ScheduledTransfer;
using state::PersistedState;

constexpr std::string_view kDeclinedDetail =
    "Declined by this device before transfer. No file payload was received.";
constexpr std::string_view kBlockedDetail =
    "Blocked by this device before transfer. No file payload was received.";
constexpr std::string_view kAllowedDetail =
    "Incoming transfer allowed; waiting for the sender to reconnect";

// Returns a pointer into the peers list, or null for an unknown id. It is valid only while the
// caller holds the write lock and adds or removes no peer.
models::PairedDevice* find_device(PersistedState& persisted, std::string_view id) {
  auto& peers = persisted.peers;
  auto it = std::find_if(peers.begin(), peers.end(), [&](const auto& p) { return p.id == id; });
  return it == peers.end() ? nullptr : &*it;
}

// Ends a mirror as declined before any file arrived.
void decline_mirror(ScheduledTransfer& mirror, std::string_view detail, std::int64_t now) {
  mirror.status = std::string(schedule_status::Declined);
  mirror.detail = std::string(detail);
  mirror.transferred_bytes = 0;
  mirror.transferred_files = 0;
  mirror.finished_at = now;
}

// Gives either all `count` ids or an error, never a partial list. A count of zero gives an empty
// list.
Result<std::vector<std::string>> fresh_ids(std::size_t count) {
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto id = platform::crypto::new_uuid_v4();
    if (!id) return id.take_error();
    ids.push_back(std::move(*id));
  }
  return ids;
}

// The change `respond` makes under the write lock; returns the text the mirror is given.
Result<std::string> answer(PersistedState& persisted, std::string_view request_id,
                           std::string_view action, std::string& record_id, std::int64_t now) {
  auto& requests = persisted.incoming_transfer_requests;
  // Collects every match instead of stopping at the first, so that two pending requests with the
  // same id are noticed below.
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].id == request_id && requests[i].status == request_status::Pending) {
      pending.push_back(i);
    }
  }
  if (pending.empty()) {
    // If a request was renewed from id A to id B, an answer naming A matches no pending id but
    // does match B's previous id. The user is then told to look again rather than that the request
    // is gone.
    const bool renewed = std::any_of(requests.begin(), requests.end(), [&](const auto& r) {
      return r.previous_id == request_id && r.status == request_status::Pending;
    });
    return fail(std::string(renewed ? REQUEST_CHANGED : NO_LONGER_PENDING));
  }
  // Picking one of several would apply the user's answer to a transfer they may not have meant, so
  // nothing is changed.
  if (pending.size() > 1) {
    return fail(
        "That incoming transfer request is ambiguous. Dismiss the old requests and ask the sender "
        "to retry.");
  }
  IncomingTransferRequest& request = requests[pending.front()];

  std::string text;
  std::string_view status;
  if (action == "decline") {
    text = std::string(kDeclinedDetail);
    status = request_status::Declined;
  } else if (action == "accept-once") {
    text = format("Approved once; waiting for {} to reconnect", request.peer_name);
    status = request_status::Approved;
  } else if (action == "always-allow") {
    // The device is looked up before anything is written, so a missing one leaves the policy and
    // all requests as they were.
    models::PairedDevice* device = find_device(persisted, request.peer_id);
    if (device == nullptr) return fail("That paired device no longer exists");
    device->incoming_policy = models::IncomingPolicy::AlwaysAllow;
    // This pass also covers the answered request itself; setting its status again below gives the
    // same value.
    for (auto& other : requests) {
      if (other.peer_id == request.peer_id && other.status == request_status::Pending) {
        other.status = std::string(request_status::Approved);
      }
    }
    text = format("Always allowed; waiting for {} to reconnect", request.peer_name);
    status = request_status::Approved;
  } else {
    // An unknown action ends here, before the first write to the request or its mirror.
    return fail("Choose Accept once, Always allow, or Decline");
  }
  request.status = std::string(status);

  // The answer stands even when the job has no mirror. The history record is built from the
  // mirror, so without one none is stored.
  ScheduledTransfer* mirror = scheduler::find_mirror(persisted, request.job_id, request.peer_id);
  if (mirror == nullptr) return text;
  mirror->detail = text;
  if (status == request_status::Declined) {
    // The mirror is ended first because the record is made from it and should see the final
    // status, zeroed progress and finish time.
    decline_mirror(*mirror, text, now);
    store_declined_record(persisted, declined_record(*mirror, text, now, std::move(record_id)));
  } else {
    mirror->status = std::string(schedule_status::Waiting);
  }
  return text;
}

// The change `set_policy` makes under the write lock.
Status apply_policy(PersistedState& persisted, std::string_view device_id,
                    models::IncomingPolicy policy, std::int64_t now) {
  models::PairedDevice* device = find_device(persisted, device_id);
  if (device == nullptr) return fail("That paired device no longer exists");
  device->incoming_policy = policy;
  // Going back to asking settles nothing: requests that are pending stay pending for the user to
  // answer.
  if (policy == models::IncomingPolicy::AskEveryTime) return {};

  const bool block = policy == models::IncomingPolicy::Block;
  // The jobs whose requests this call settles. Requests answered earlier are skipped above, so
  // their mirrors are not touched by the passes below.
  std::vector<std::string> settled;
  for (auto& request : persisted.incoming_transfer_requests) {
    if (request.peer_id != device_id || request.status != request_status::Pending) continue;
    request.status = std::string(block ? request_status::Declined : request_status::Approved);
    settled.push_back(request.job_id);
  }
  // Job ids alone are not enough: another device could use the same id, and this device's own
  // outgoing entries share the list. The test reads direction, peer and id, none of which the
  // passes below change, so counting and ending the mirrors select the same entries.
  auto settles = [&](const ScheduledTransfer& entry) {
    return entry.direction == models::schedule_direction::Incoming && entry.peer_id == device_id &&
           std::find(settled.begin(), settled.end(), entry.id) != settled.end();
  };
  if (!block) {
    for (auto& entry : persisted.schedules) {
      if (!settles(entry)) continue;
      entry.status = std::string(schedule_status::Waiting);
      entry.detail = std::string(kAllowedDetail);
    }
    return {};
  }
  // Ids first, so that a failure leaves the mirrors as they were.
  const auto count = static_cast<std::size_t>(
      std::count_if(persisted.schedules.begin(), persisted.schedules.end(), settles));
  auto ids = fresh_ids(count);
  if (!ids) return ids.take_error();
  std::vector<models::TransferRecord> records;
  for (auto& entry : persisted.schedules) {
    if (!settles(entry)) continue;
    decline_mirror(entry, kBlockedDetail, now);
    // The number of records made so far is the index of the next unused id: the first mirror takes
    // id 0, the second id 1. As the ids were counted with the same test, the index stays in range.
    records.push_back(declined_record(entry, std::string(kBlockedDetail), now,
                                      std::move((*ids)[records.size()])));
  }
  // Storing gets the whole state to change, so it waits until the walk over the schedules has
  // ended.
  for (auto& record : records)
    store_declined_record(persisted, std::move(record));
  return {};
}

}  // namespace

Status respond(const state::KeelwayState& state, EventSink& events, std::string_view request_id,
               std::string_view action) {
  // Made before the lock is taken, so a failure to make an id changes nothing. It is needed only
  // for a decline and goes unused otherwise.
  auto record_id = platform::crypto::new_uuid_v4();
  if (!record_id) return record_id.take_error();
  const std::int64_t now = state::now_unix();
  auto text = state->persisted.with_write([&](PersistedState& persisted) {
    return answer(persisted, request_id, action, *record_id, now);
  });
  // A refused answer returns here, so it neither saves nor emits.
  if (!text) return text.take_error();
  HB_TRY(state.persist());
  (void)events.emit(models::event_name::IncomingTransferDecided,
                    models::codec::to_json(std::string(request_id)));
  scheduler::emit_changed(events);
  log::info("approvals", "Incoming transfer permission updated: {}", *text);
  return {};
}

Status set_policy(const state::KeelwayState& state, EventSink& events, std::string_view device_id,
                  models::IncomingPolicy policy) {
  const std::int64_t now = state::now_unix();
  // The lock is held only for this expression and is released before the save. An unknown device
  // returns its error from here, with no save and no event.
  HB_TRY(state->persisted.with_write(
      [&](PersistedState& persisted) { return apply_policy(persisted, device_id, policy, now); }));
  HB_TRY(state.persist_device_change());
  (void)events.emit(models::event_name::IncomingPolicyChanged,
                    models::codec::to_json(std::string(device_id)));
  (void)events.emit(models::event_name::DevicesChanged, "null");
  return {};
}

}  // namespace halcyonbay::approvals
