/*
 * Keeps a paired sender's transfers visible in this device's schedule list as they are announced,
 * started, interrupted and ended. An announcement or a start first has its id checked and its
 * destination resolved, and only then is the write lock taken to find, change or create the
 * mirror. The later calls change only a mirror that already exists. Saving and emitting follow
 * once the locked callback has returned, and an error from that callback skips them. A
 * cancellation recorded for the sender and id wins over a later announcement or start.
 */
#include "scheduler/incoming_mirrors.hpp"

#include <algorithm>

#include "cancellations/incoming.hpp"
#include "common/format.hpp"
#include "models/kept_text.hpp"
#include "scheduler/format_bytes.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/mirror_destination.hpp"
#include "scheduler/store.hpp"
#include "state/clock.hpp"

namespace halcyonbay::scheduler {

namespace {

namespace status = models::schedule_status;
using models::ScheduledTransfer;

constexpr std::string_view kInvalidId = "Invalid schedule transfer ID";
// One sentence covers both this device's own entry and another peer's mirror, so the sender is not
// told which of them holds the id.
constexpr std::string_view kIdTaken = "That schedule ID already belongs to another transfer";

// Keeps two views of the same place: `destination` is the resolved local folder, while the remote
// id and path stay as the sender gave them, empty optionals included. The resolved display name
// serves both.
void set_destination(ScheduledTransfer& mirror, const MirrorDestination& resolved,
                     std::optional<std::string> id, std::optional<std::string> path) {
  mirror.destination = resolved.folder;
  mirror.destination_name = resolved.name;
  mirror.remote_destination_id = std::move(id);
  mirror.remote_destination_name = resolved.name;
  mirror.remote_destination_path = std::move(path);
}

// A new mirror of `sender`'s entry; the caller fills what differs between announcement and start.
ScheduledTransfer new_mirror(std::string_view id, const models::PairedDevice& sender) {
  ScheduledTransfer mirror;
  mirror.id = std::string(id);
  mirror.direction = std::string(models::schedule_direction::Incoming);
  mirror.peer_id = sender.id;
  mirror.peer_name = sender.display_name;
  return mirror;
}

// Whether an entry with this id exists that is not `sender`'s mirror: this device's own entry or
// another peer's mirror, which the sender must never reach.
bool taken_by_another(const state::PersistedState& persisted, std::string_view id,
                      const models::PairedDevice& sender) {
  // The sender's own mirror is looked for first, so a repeated announcement of a known id passes.
  // An id found nowhere passes too and leads to a new mirror.
  return find_mirror(persisted, id, sender.id) == nullptr && find_any(persisted, id) != nullptr;
}

// Runs `change` on the mirror found by `find_incoming` under the write lock, then saves and emits
// whether or not a mirror was found.
template <class Change>
Status change_mirror(EventSink& events, const state::KeelwayState& state, std::string_view id,
                     std::optional<std::string_view> incoming_peer, Change change) {
  // A change that fails leaves through HB_TRY, so nothing is saved or emitted. A change must
  // therefore check before it assigns, because fields it has already set are not rolled back here.
  HB_TRY(state->persisted.with_write([&](state::PersistedState& persisted) -> Status {
    ScheduledTransfer* mirror = find_incoming(persisted, id, incoming_peer);
    if (mirror == nullptr) return {};
    HB_TRY(change(*mirror));
    models::keep_texts(*mirror);
    return {};
  }));
  return save_and_emit(state, events);
}

}  // namespace

bool valid_peer_job_id(std::string_view id) {
  // The limit counts bytes, not characters: 64 two-byte UTF-8 characters make 128 bytes and pass,
  // 65 make 130 and fail.
  return !id.empty() && id.size() <= MAX_PEER_ID_BYTES;
}

Status upsert_incoming(EventSink& events, const state::KeelwayState& state,
                       const models::PairedDevice& sender, const models::ScheduleNotice& notice) {
  if (!valid_peer_job_id(notice.id)) return fail(std::string(kInvalidId));
  // Resolved before the lock, so a refused destination leaves the list untouched.
  auto resolved =
      resolve_mirror_destination(state, sender.id, notice.destination_id, notice.destination_path);
  if (!resolved) return resolved.take_error();

  const std::string upcoming = format("Upcoming transfer from {}", sender.display_name);
  // The callback's bool says whether the list changed. False is a quiet success, as for a
  // cancelled or finished job; an error is reserved for an id that belongs to someone else.
  auto changed = state->persisted.with_write([&](state::PersistedState& persisted) -> Result<bool> {
    if (cancellations::is_cancelled(persisted, sender.id, notice.id)) return false;
    if (taken_by_another(persisted, notice.id, sender)) return fail(std::string(kIdTaken));
    ScheduledTransfer* mirror = find_mirror(persisted, notice.id, sender.id);
    if (mirror != nullptr && state::schedule_is_finished(mirror->status)) return false;

    // Works on a copy, so that the stored mirror can be compared with the result before it is
    // replaced.
    ScheduledTransfer updated = mirror ? *mirror : new_mirror(notice.id, sender);
    updated.source_name = notice.source_name;
    updated.file_count = notice.file_count;
    updated.total_bytes = notice.total_bytes;
    updated.due_at = notice.due_at;
    updated.created_at = notice.created_at;
    set_destination(updated, *resolved, notice.destination_id, notice.destination_path);
    // Set only on creation: a mirror first made by a start keeps the kind that start gave it, and
    // a refreshed one keeps its next attempt time even when due_at moves.
    if (mirror == nullptr) {
      updated.kind = std::string(models::transfer_kind::Scheduled);
      updated.next_attempt_at = notice.due_at;
    }
    // A late announcement may refresh names and totals during a receive, but must not turn a
    // running mirror back into an upcoming one. A waiting mirror does become "Scheduled" again.
    if (updated.status != status::Running) {
      updated.status = std::string(status::Scheduled);
      updated.detail = upcoming;
    }
    // Must come before the comparison below: stored texts are already shortened, so an overlong
    // name would otherwise differ at each repeat and cause a save every time.
    models::keep_texts(updated);
    if (mirror != nullptr) {
      if (*mirror == updated) return false;
      *mirror = std::move(updated);
    } else {
      persisted.schedules.push_back(std::move(updated));
    }
    // Comes last because pruning may remove or shift entries, after which `mirror` can no longer
    // be relied on.
    state::prune_schedules(persisted);
    return true;
  });
  if (!changed) return changed.take_error();
  if (!*changed) return {};
  return save_and_emit(state, events);
}

Status mark_incoming_running(EventSink& events, const state::KeelwayState& state,
                             std::string_view id, const models::TransferStart& start,
                             const models::PairedDevice& sender) {
  if (!valid_peer_job_id(id)) return fail(std::string(kInvalidId));
  auto resolved =
      resolve_mirror_destination(state, sender.id, start.destination_id, start.destination_path);
  if (!resolved) return resolved.take_error();

  const std::int64_t now = state::now_unix();
  HB_TRY(state->persisted.with_write([&](state::PersistedState& persisted) -> Status {
    // Unlike an announcement, a start must fail here, so that the caller learns the transfer is
    // not to go on.
    if (cancellations::is_cancelled(persisted, sender.id, id)) {
      return fail(std::string(cancellations::CANCELLED_BY_SENDER));
    }
    if (taken_by_another(persisted, id, sender)) return fail(std::string(kIdTaken));
    ScheduledTransfer* mirror = find_mirror(persisted, id, sender.id);
    // A start can arrive without an earlier announcement. Names and totals are then taken from the
    // start and the mirror counts as due now; an existing mirror keeps its announced values.
    if (mirror == nullptr) {
      ScheduledTransfer made = new_mirror(id, sender);
      made.source_name = start.source_name;
      made.file_count = start.total_files;
      made.total_bytes = start.total_bytes;
      made.due_at = now;
      made.created_at = now;
      made.next_attempt_at = now;
      persisted.schedules.push_back(std::move(made));
      // Taken only after push_back, which may move the entries and would invalidate an earlier
      // pointer.
      mirror = &persisted.schedules.back();
    }
    mirror->kind = std::string(start.scheduled ? models::transfer_kind::Scheduled
                                               : models::transfer_kind::Queued);
    mirror->status = std::string(status::Running);
    mirror->detail = format("Receiving now from {}", sender.display_name);
    set_destination(*mirror, *resolved, start.destination_id, start.destination_path);
    // Counts starts, not announcements: a transfer interrupted twice and started again stands
    // three higher than before its first start.
    ++mirror->attempts;
    models::keep_texts(*mirror);
    state::prune_schedules(persisted);
    return {};
  }));
  return save_and_emit(state, events);
}

Status mark_incoming_waiting(EventSink& events, const state::KeelwayState& state,
                             std::string_view id, std::uint64_t bytes, std::uint64_t files,
                             std::string_view sender_name,
                             std::optional<std::string_view> incoming_peer, std::string_view why) {
  // True means the mirror had already finished and nothing needs saving. A missing mirror gives
  // false, so the list is still saved and emitted.
  auto finished = state->persisted.with_write([&](state::PersistedState& persisted) {
    ScheduledTransfer* mirror = find_incoming(persisted, id, incoming_peer);
    if (mirror == nullptr) return false;
    if (state::schedule_is_finished(mirror->status)) return true;
    mirror->status = std::string(status::Waiting);
    // Progress is capped at the planned totals: 1,200 bytes reported for a 1,000-byte entry are
    // stored as 1,000.
    mirror->transferred_bytes = std::min(bytes, mirror->total_bytes);
    mirror->transferred_files = std::min(files, mirror->file_count);
    mirror->detail = why.empty() ? format("Paused safely at {}. Waiting for {} to reconnect.",
                                          format_bytes(bytes), sender_name)
                                 : format("{}; paused safely at {}, waiting for {} to reconnect.",
                                          why, format_bytes(bytes), sender_name);
    models::keep_texts(*mirror);
    return false;
  });
  if (!finished) return finished.take_error();
  if (*finished) return {};
  return save_and_emit(state, events);
}

Status mark_incoming_cancelled(EventSink& events, const state::KeelwayState& state,
                               std::string_view id, std::uint64_t bytes, std::uint64_t files,
                               std::optional<std::string_view> incoming_peer) {
  const std::int64_t now = state::now_unix();
  // Goes through change_mirror, so a missing mirror is no error. The resulting "Cancelled" status
  // is what makes a later mark_incoming_completed refuse.
  return change_mirror(events, state, id, incoming_peer, [&](ScheduledTransfer& mirror) {
    mirror.status = std::string(status::Cancelled);
    mirror.transferred_bytes = std::min(bytes, mirror.total_bytes);
    mirror.transferred_files = std::min(files, mirror.file_count);
    mirror.detail =
        format("Sender cancelled after {} and {} verified files", format_bytes(bytes), files);
    mirror.finished_at = now;
    return Status{};
  });
}

Status mark_incoming_completed(EventSink& events, const state::KeelwayState& state,
                               std::string_view id, std::string saved_to,
                               std::optional<std::string_view> incoming_peer) {
  const std::int64_t now = state::now_unix();
  return change_mirror(events, state, id, incoming_peer, [&](ScheduledTransfer& mirror) -> Status {
    // Read under the write lock, so a cancellation stored before this point is seen and its status
    // is not overwritten by "Completed".
    if (mirror.status == status::Cancelled)
      return fail(std::string(cancellations::CANCELLED_BY_SENDER));
    mirror.status = std::string(status::Completed);
    mirror.detail = format("Received and verified · Saved to {}", saved_to);
    mirror.destination = saved_to;
    mirror.destination_name = std::move(saved_to);
    // Completion takes the planned totals as the final progress instead of counts from the caller,
    // so the mirror ends at exactly its full size.
    mirror.transferred_bytes = mirror.total_bytes;
    mirror.transferred_files = mirror.file_count;
    mirror.finished_at = now;
    return {};
  });
}

Status pause_incoming_for_safety(EventSink& events, const state::KeelwayState& state) {
  HB_TRY(state->persisted.with_write([](state::PersistedState& persisted) {
    for (auto& entry : persisted.schedules) {
      if (entry.direction != models::schedule_direction::Incoming) continue;
      // Upcoming and finished mirrors keep their status; only a receive in progress is interrupted
      // when sharing stops.
      if (entry.status != status::Running) continue;
      entry.status = std::string(status::Waiting);
      // Stored whole and unchanged, because is_retryable recognises this sentence only by an exact
      // match.
      entry.detail = std::string(SHARING_OFF_MESSAGE);
    }
  }));
  return save_and_emit(state, events);
}

}  // namespace halcyonbay::scheduler
