// What the user does to entries from the Queue and Schedule views: cancel, retry a failed send,
// recheck a blocked entry, change a send's destination, and list them all.

#include <algorithm>

#include "common/format.hpp"
#include "scheduler/schedule_store.hpp"
#include "scheduler/store.hpp"
#include "state/clock.hpp"
#include "transfer/shared/selection_summary.hpp"

namespace halcyonbay::scheduler {

namespace {

namespace status = models::schedule_status;
using models::ScheduledTransfer;

constexpr std::string_view kDetailsGone =
    "The original transfer details are no longer available. Start a new transfer instead.";
// Shared by retry_allowed and restart_failed_outgoing, so the user reads the same sentence
// whichever of the two checks refuses.
constexpr std::string_view kOnlyFailed =
    "Only failed transfers can be retried. Cancelled and declined transfers stay final.";

// Once this holds, `peer_id` may be dereferenced. A mirror gives false even though it names a
// peer, and so does an outgoing entry without one.
bool is_outgoing_to_peer(const ScheduledTransfer& entry) {
  return entry.direction == models::schedule_direction::Outgoing && entry.peer_id.has_value();
}

// The checks retry_failed makes before it scans the sources again.
Status retry_allowed(const state::PersistedState& persisted, const ScheduledTransfer& entry) {
  // Has to come first: the peer search below dereferences `peer_id`, which only this check
  // guarantees to be set.
  if (!is_outgoing_to_peer(entry)) return fail("Retry this transfer on its sending device");
  if (entry.status != status::Failed) return fail(std::string(kOnlyFailed));
  auto peer = std::find_if(persisted.peers.begin(), persisted.peers.end(),
                           [&](const auto& p) { return p.id == *entry.peer_id; });
  if (peer == persisted.peers.end()) {
    return fail("The paired device was forgotten. Pair it again and start a new transfer.");
  }
  if (!peer->enabled) return fail("This device connection is paused. Enable it before retrying.");
  // Only ReceiveOnly is refused here; an enabled peer in another connection mode passes.
  if (peer->connection_mode == models::ConnectionMode::ReceiveOnly) {
    return fail(
        "This connection no longer allows sending. Update its connection permissions before "
        "retrying.");
  }
  return {};
}

}  // namespace

// Marks the entry cancelled under the write lock and takes a copy out, because add_history takes
// that same lock itself and a pointer into `schedules` must not be used after release. The history
// record is built from the copy, with the same `now` as `finished_at`, so both carry one time.
Status cancel(EventSink& events, const state::KeelwayState& state, std::string_view id) {
  const std::int64_t now = state::now_unix();
  auto cancelled = state->persisted.with_write(
      [&](state::PersistedState& persisted) -> Result<ScheduledTransfer> {
        ScheduledTransfer* entry = find_any(persisted, id);
        if (entry == nullptr) return fail(std::string(SCHEDULE_GONE));
        // Tested before the direction, so a running mirror is also referred to Queue, not to its
        // sending device.
        if (entry->status == status::Running) {
          return fail("This transfer is already running. Cancel it from Queue instead.");
        }
        if (entry->direction == models::schedule_direction::Incoming) {
          return fail("Incoming schedules are managed by the sending device");
        }
        // Keeps a final state final: a second cancel of the same entry ends here, without a new
        // `finished_at` or another history record.
        if (state::schedule_is_finished(entry->status)) {
          return fail("That schedule has already finished");
        }
        entry->status = std::string(status::Cancelled);
        entry->detail = entry->kind == models::transfer_kind::Queued
                            ? "Removed from the transfer queue"
                            : "Cancelled before the transfer started";
        entry->finished_at = now;
        return *entry;
      });
  if (!cancelled) return cancelled.take_error();

  // The record is added even when the save failed: it is in memory then, and the next successful
  // save writes it together with the cancelled entry.
  Status saved = state.persist();
  Status added = state.add_history(history_for(*cancelled, models::transfer_outcome::Cancelled,
                                               cancelled->detail, cancelled->transferred_bytes,
                                               cancelled->transferred_files, now, cancelled->id));
  // When both steps failed, the first save's error is the one reported.
  if (!saved) return saved;
  if (!added) return added;
  emit_changed(events);
  // Comes last, so whoever this wakes finds the entry already cancelled and saved.
  state->cancellation_wakeup.notify_one();
  return {};
}

// Puts a failed entry back to waiting, in place; the caller holds the write lock and saves
// afterwards. Every check precedes the first assignment, so a refusal leaves the entry untouched.
// The transfer counters are not reset here.
Status restart_failed_outgoing(ScheduledTransfer& entry, std::int64_t now) {
  if (!is_outgoing_to_peer(entry)) {
    return fail("Only a failed outgoing transfer can be retried from this device");
  }
  if (entry.status != status::Failed) return fail(std::string(kOnlyFailed));
  if (entry.paths.empty()) {
    return fail(
        "The original source selection is no longer available. Start a new transfer instead.");
  }
  entry.status = std::string(status::Waiting);
  entry.detail = "Retry requested. Reconnecting to the receiver's saved checkpoint.";
  // A waiting entry is not finished, so the time left by the failed attempt has to go.
  entry.finished_at.reset();
  // Both times become `now`: the attempt is due at once, and list(), which sorts by `due_at`,
  // shows the entry at its new place.
  entry.due_at = now;
  entry.next_attempt_at = now;
  return {};
}

// Works in three steps so that no lock is held while the sources are scanned: copy the entry under
// the read lock, scan and compare its paths, then find the entry again under the write lock and
// restart it.
Status retry_failed(EventSink& events, const state::KeelwayState& state, std::string_view id) {
  auto original = state->persisted.with_read(
      [&](const state::PersistedState& persisted) -> Result<ScheduledTransfer> {
        const ScheduledTransfer* entry = find_any(persisted, id);
        if (entry == nullptr) return fail(std::string(kDetailsGone));
        HB_TRY(retry_allowed(persisted, *entry));
        return *entry;
      });
  if (!original) return original.take_error();

  auto summary = transfer::inspect_paths(original->paths);
  if (!summary) return summary.take_error();
  // Both totals must match what the entry recorded: with 3 files and 900 bytes on record, a scan
  // that finds 3 files and 901 bytes is refused, and the entry stays failed.
  if (summary->file_count != original->file_count ||
      summary->total_bytes != original->total_bytes) {
    return fail(format(
        "The source changed since this transfer began (now {} files / {} bytes; "
        "originally {} files / {} bytes). The receiver's saved checkpoint was kept, but it "
        "cannot be safely reused. Start a new transfer.",
        summary->file_count, summary->total_bytes, original->file_count, original->total_bytes));
  }

  const std::int64_t now = state::now_unix();
  HB_TRY(state->persisted.with_write([&](state::PersistedState& persisted) -> Status {
    // Looked up afresh, since the entry may have been removed or changed during the scan.
    // restart_failed_outgoing tests the status again for the same reason, so of two overlapping
    // retries the later one finds the entry waiting and is refused.
    ScheduledTransfer* entry = find_any(persisted, id);
    if (entry == nullptr) return fail(std::string(kDetailsGone));
    return restart_failed_outgoing(*entry, now);
  }));
  return save_and_emit(state, events);
}

// Sends a blocked entry back to waiting, to be attempted from `now` on. Unlike a retry after
// failure it leaves `due_at` alone, so the entry keeps its place in list(). find_own passes over
// mirrors, so an id known only as a mirror gets the answer for a missing entry.
Status retry_checks(EventSink& events, const state::KeelwayState& state, std::string_view id) {
  const std::int64_t now = state::now_unix();
  HB_TRY(state->persisted.with_write([&](state::PersistedState& persisted) -> Status {
    ScheduledTransfer* entry = find_own(persisted, id);
    if (entry == nullptr) return fail("Retry this job on its sending device");
    if (entry->status != status::Blocked) return fail("This job is not waiting for safety checks");
    entry->status = std::string(status::Waiting);
    entry->next_attempt_at = now;
    entry->detail = "Will recheck destination safety before continuing from saved data";
    return {};
  }));
  return save_and_emit(state, events);
}

// Points an unfinished outgoing entry at another destination. The three destination fields are
// replaced together under one write lock, so no reader sees the id of one folder with the name or
// path of another.
Status update_remote_destination(EventSink& events, const state::KeelwayState& state,
                                 std::string_view id, std::string destination_id,
                                 std::string destination_name,
                                 std::optional<std::string> destination_path) {
  const std::int64_t now = state::now_unix();
  HB_TRY(state->persisted.with_write([&](state::PersistedState& persisted) -> Status {
    // The direction is part of the search, so a mirror that shares this id is passed over instead
    // of ending it.
    auto entry = std::find_if(
        persisted.schedules.begin(), persisted.schedules.end(), [&](const ScheduledTransfer& e) {
          return e.id == id && e.direction == models::schedule_direction::Outgoing;
        });
    if (entry == persisted.schedules.end()) return fail("That outgoing transfer no longer exists");
    // Both cases are refused before anything is moved or assigned. What remains, a blocked entry
    // included, goes back to waiting below.
    if (entry->status == status::Running || state::schedule_is_finished(entry->status)) {
      return fail("That transfer destination can no longer be changed");
    }
    // Must precede the moves below: `destination_name` is moved into the entry afterwards and
    // would no longer hold the text to format.
    entry->detail =
        format("Destination changed to {}; safety checks will run again", destination_name);
    entry->remote_destination_id = std::move(destination_id);
    entry->remote_destination_name = std::move(destination_name);
    entry->remote_destination_path = std::move(destination_path);
    entry->status = std::string(status::Waiting);
    entry->next_attempt_at = now;
    return {};
  }));
  return save_and_emit(state, events);
}

// Sorts a copy taken under the read lock, so the stored order, which prune_schedules reads as age,
// is left alone. The sort is stable: entries a, b and c due at 30, 10 and 30 come out as b, a, c.
Result<std::vector<ScheduledTransfer>> list(const state::KeelwayState& state) {
  auto entries = state->persisted.with_read(
      [](const state::PersistedState& persisted) { return persisted.schedules; });
  if (!entries) return entries.take_error();
  std::stable_sort(entries->begin(), entries->end(),
                   [](const auto& a, const auto& b) { return a.due_at < b.due_at; });
  return entries;
}

}  // namespace halcyonbay::scheduler
