// The user's answers as the receiver asks for them: requests recorded and renewed, an acceptance
// bound to its manifest, requests finished, and the record of a refused send-only attempt.

#include <algorithm>
#include <optional>
#include <utility>

#include "approvals/approvals.hpp"
#include "approvals/records.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "models/kept_text.hpp"
#include "platform/crypto/uuid.hpp"
#include "scheduler/incoming_mirrors.hpp"
#include "scheduler/store.hpp"
#include "state/clock.hpp"

namespace halcyonbay::approvals {

namespace {

namespace request_status = models::request_status;
using models::IncomingTransferRequest;
using state::PersistedState;

constexpr std::string_view kInvalidJobId = "Invalid schedule transfer ID";
constexpr std::string_view kJobIdTaken = "That schedule ID already belongs to another transfer";
constexpr std::string_view kSendOnlyDetail =
    "This connection is set to send only, so the transfer was refused. No file payload was "
    "received.";

// The source name is the sender's own text: kept bounded, and compared as it is kept.
bool same_summary(const IncomingTransferRequest& request, const models::TransferStart& start) {
  return request.source_name == models::kept_text(start.source_name) &&
         request.file_count == start.total_files &&
         request.total_bytes == start.total_bytes &&
         request.destination_id == start.destination_id &&
         request.destination_path == start.destination_path;
}

void take_summary(IncomingTransferRequest& request, const models::TransferStart& start,
                  std::string_view destination_name) {
  request.source_name = models::kept_text(start.source_name);
  request.file_count = start.total_files;
  request.total_bytes = start.total_bytes;
  request.destination_id = start.destination_id;
  request.destination_path = start.destination_path;
  request.destination_name = std::string(destination_name);
  request.manifest_digest.reset();  // a renewed request covers whatever manifest it is answered for
}

// The request asks the user again, as a new question: an answer given for what it said before
// names the old id and approves nothing.
void renew(IncomingTransferRequest& request, std::string fresh_id, std::int64_t now) {
  request.previous_id = std::exchange(request.id, std::move(fresh_id));
  request.requested_at = now;
  request.status = std::string(request_status::Pending);
}

// Makes room for one more request of `asker` once it holds its share: its own oldest decided
// request goes, else its own oldest. Each device has a share of its own, so that one device's
// requests never push out another's, nor the answer the user gave another. Its mirrors go with
// it.
void make_room(PersistedState& persisted, std::string_view asker) {
  auto& requests = persisted.incoming_transfer_requests;
  const auto own = [&](const IncomingTransferRequest& r) { return r.peer_id == asker; };
  if (static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), own)) <
      MAX_REQUESTS_PER_DEVICE) {
    return;
  }
  auto victim = std::find_if(requests.begin(), requests.end(), [&](const auto& r) {
    return own(r) && r.status != request_status::Pending;
  });
  if (victim == requests.end()) victim = std::find_if(requests.begin(), requests.end(), own);
  if (victim == requests.end()) return;
  const IncomingTransferRequest gone = std::move(*victim);
  requests.erase(victim);
  std::erase_if(persisted.schedules, [&](const models::ScheduledTransfer& entry) {
    return entry.direction == models::schedule_direction::Incoming &&
           entry.peer_id == gone.peer_id && entry.id == gone.job_id;
  });
}

// The job's mirror waits for the user: made when missing, set waiting unless it finished. True
// when it changed.
bool show_waiting(PersistedState& persisted, const models::PairedDevice& sender,
                  const models::TransferStart& start, std::string_view destination_name,
                  std::int64_t now) {
  models::ScheduledTransfer* mirror = scheduler::find_mirror(persisted, start.job_id, sender.id);
  if (mirror == nullptr) {
    persisted.schedules.push_back(pending_schedule(start, sender, destination_name, now));
    state::prune_schedules(persisted);
    return true;
  }
  if (state::schedule_is_finished(mirror->status)) return false;
  std::string detail = waiting_for_permission(sender.display_name);
  if (mirror->status == models::schedule_status::Waiting && mirror->detail == detail) return false;
  mirror->status = std::string(models::schedule_status::Waiting);
  mirror->detail = std::move(detail);
  return true;
}

// What one "ask-every-time" attempt changed.
struct Asked {
  IncomingTransferRequest request;  // as it stands now
  bool request_changed = false;
  bool mirror_changed = false;
};

Result<Asked> ask(PersistedState& persisted, const models::PairedDevice& sender,
                  const models::TransferStart& start, std::string_view destination_name,
                  std::string& fresh_id, std::int64_t now) {
  // The mirror shares the job's id with whatever else the list holds: it must be the sender's.
  const auto* own = scheduler::find_mirror(persisted, start.job_id, sender.id);
  if (own == nullptr && scheduler::find_any(persisted, start.job_id) != nullptr) {
    return fail(std::string(kJobIdTaken));
  }

  Asked asked;
  auto& requests = persisted.incoming_transfer_requests;
  auto found = std::find_if(requests.begin(), requests.end(), [&](const auto& r) {
    return r.peer_id == sender.id && r.job_id == start.job_id;
  });
  if (found != requests.end()) {
    if (!same_summary(*found, start)) {
      take_summary(*found, start, destination_name);
      renew(*found, std::move(fresh_id), now);
      asked.request_changed = true;
    }
    asked.request = *found;
  } else {
    IncomingTransferRequest made;
    made.id = std::move(fresh_id);
    made.job_id = start.job_id;
    made.peer_id = sender.id;
    made.peer_name = sender.display_name;
    take_summary(made, start, destination_name);
    made.requested_at = now;
    made.status = std::string(request_status::Pending);
    asked.request = made;
    asked.request_changed = true;
    make_room(persisted, sender.id);
    requests.push_back(std::move(made));
  }
  if (asked.request.status != request_status::Pending) return asked;
  asked.mirror_changed = show_waiting(persisted, sender, start, destination_name, now);
  return asked;
}

// Saves a request that now waits for the user, and tells the page.
Status announce(const state::KeelwayState& state, EventSink& events,
                const IncomingTransferRequest& request) {
  HB_TRY(state.persist());
  (void)events.emit(models::event_name::IncomingTransferRequested, models::codec::to_json(request));
  scheduler::emit_changed(events);
  return {};
}

IncomingDecision decision_of(const IncomingTransferRequest& request) {
  if (request.status == request_status::Approved) return IncomingDecision::allowed();
  if (request.status == request_status::Declined)
    return IncomingDecision::refused(DECLINED_REFUSAL);
  return IncomingDecision::pending();
}

}  // namespace

Result<IncomingDecision> evaluate(const state::KeelwayState& state, EventSink& events,
                                  const models::PairedDevice& sender,
                                  const models::TransferStart& start,
                                  std::string_view destination_name) {
  if (!scheduler::valid_peer_job_id(start.job_id)) return fail(std::string(kInvalidJobId));
  auto fresh_id = platform::crypto::new_uuid_v4();
  if (!fresh_id) return fresh_id.take_error();

  const std::int64_t now = state::now_unix();
  auto asked = state->persisted.with_write([&](PersistedState& persisted) {
    return ask(persisted, sender, start, destination_name, *fresh_id, now);
  });
  if (!asked) return asked.take_error();

  if (asked->request_changed) {
    HB_TRY(announce(state, events, asked->request));
  } else if (asked->mirror_changed) {
    // A mirror made again after the list was pruned is shown at once, not at the next save.
    HB_TRY(scheduler::save_and_emit(state, events));
  }
  return decision_of(asked->request);
}

Result<bool> bind_manifest(const state::KeelwayState& state, EventSink& events,
                           const models::PairedDevice& sender, const models::TransferStart& start,
                           std::string_view destination_name, std::string_view manifest_digest) {
  struct Bound {
    bool covered = false;
    bool saved = false;                              // the binding changed, and nothing else did
    std::optional<IncomingTransferRequest> renewed;  // waits for the user again
  };
  auto fresh_id = platform::crypto::new_uuid_v4();
  if (!fresh_id) return fresh_id.take_error();
  const std::int64_t now = state::now_unix();
  auto bound = state->persisted.with_write([&](PersistedState& persisted) {
    Bound result;
    auto& requests = persisted.incoming_transfer_requests;
    auto found = std::find_if(requests.begin(), requests.end(), [&](const auto& r) {
      return r.peer_id == sender.id && r.job_id == start.job_id;
    });
    // A request that went, or that is no longer accepted, is settled at the sender's next attempt.
    if (found == requests.end() || found->status != request_status::Approved) return result;
    if (!found->manifest_digest) {
      found->manifest_digest = std::string(manifest_digest);
      result.covered = result.saved = true;
    } else if (*found->manifest_digest == manifest_digest) {
      result.covered = true;
    } else {
      found->manifest_digest = std::string(manifest_digest);
      renew(*found, std::move(*fresh_id), now);
      result.renewed = *found;
      (void)show_waiting(persisted, sender, start, destination_name, now);
    }
    return result;
  });
  if (!bound) return bound.take_error();
  if (bound->renewed) HB_TRY(announce(state, events, *bound->renewed));
  if (bound->saved) HB_TRY(state.persist());
  return bound->covered;
}

Result<std::vector<IncomingTransferRequest>> list(const state::KeelwayState& state) {
  return state->persisted.with_read([](const PersistedState& persisted) {
    std::vector<IncomingTransferRequest> pending;
    for (const auto& request : persisted.incoming_transfer_requests) {
      if (request.status == request_status::Pending) pending.push_back(request);
    }
    return pending;
  });
}

Status finish(const state::KeelwayState& state, std::string_view device_id,
              std::string_view job_id) {
  auto removed = state->persisted.with_write([&](PersistedState& persisted) {
    return std::erase_if(persisted.incoming_transfer_requests, [&](const auto& request) {
      return request.peer_id == device_id && request.job_id == job_id;
    });
  });
  if (!removed) return removed.take_error();
  // Most receives had no request (a device always allowed): they save nothing here.
  if (*removed == 0) return {};
  return state.persist();
}

Status record_direction_refusal(const state::KeelwayState& state, EventSink& events,
                                const models::PairedDevice& sender,
                                const models::TransferStart& start) {
  auto record_id = platform::crypto::new_uuid_v4();
  if (!record_id) return record_id.take_error();
  const std::int64_t now = state::now_unix();
  // The record of the mirror the job would have had; no mirror or request is kept.
  const models::ScheduledTransfer would_be = pending_schedule(start, sender, "", now);
  HB_TRY(state->persisted.with_write([&](PersistedState& persisted) {
    store_declined_record(persisted, declined_record(would_be, std::string(kSendOnlyDetail), now,
                                                     std::move(*record_id)));
  }));
  return scheduler::save_and_emit(state, events);
}

}  // namespace halcyonbay::approvals
