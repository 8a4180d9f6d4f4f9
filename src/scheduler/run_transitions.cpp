/*
 * Moves a stored entry from one status to the next around a run and keeps the saved state, the
 * history and the listeners in step with it. A transition looks the entry up anew by its id under
 * the write lock, checks its status there, changes it, and saves and emits only after the lock is
 * released. The picked entry handed to a finish is an earlier copy, so it is read for the record
 * but never written back. The finishes share `finish`, which changes the entry first, then saves,
 * then adds the history record, and emits last.
 */
#include "scheduler/run_transitions.hpp"

#include <algorithm>
#include <functional>

#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "models/kept_text.hpp"
#include "models/transfer_record.hpp"
#include "scheduler/format_bytes.hpp"
#include "scheduler/readiness.hpp"
#include "scheduler/schedule_store.hpp"
#include "scheduler/store.hpp"
#include "state/clock.hpp"

namespace halcyonbay::scheduler {

namespace {

namespace status = models::schedule_status;
namespace outcome = models::transfer_outcome;
using models::ScheduledTransfer;

// Resuming is judged by the saved bytes alone, not by the attempt count: a second attempt with
// nothing saved reads like a first one. An entry without a peer is a local copy, so its text
// speaks of copied bytes and no recipient.
std::string running_detail(const ScheduledTransfer& entry) {
  const bool resuming = entry.transferred_bytes > 0;
  if (!entry.peer_id) {
    return resuming
               ? format("Resuming from {} already copied", format_bytes(entry.transferred_bytes))
               : std::string("Transfer is in progress");
  }
  return resuming ? format(
                        "Reconnecting securely from {} saved progress; waiting for recipient "
                        "confirmation",
                        format_bytes(entry.transferred_bytes))
                  : std::string("Connecting securely; no files move until the recipient accepts");
}

// What a running send says while the user holds it paused between attempts.
std::string paused_detail(const ScheduledTransfer& entry) {
  return format(
      "Paused with {} of {} and {} of {} files saved on {}. Nothing more is sent until you resume "
      "it.",
      format_bytes(entry.transferred_bytes), format_bytes(entry.total_bytes),
      entry.transferred_files, entry.file_count, entry.peer_name);
}

// Changes the detail of a running entry to what `detail_of` makes of it, saves and emits;
// returns the entry as it then stands. An entry no longer running is left as it is.
Result<ScheduledTransfer> retell_running(
    EventSink& events, const state::KeelwayState& state, std::string_view id,
    const std::function<std::string(const ScheduledTransfer&)>& detail_of) {
  // Set only inside the status check, so that an entry returned untouched causes neither a save
  // nor an event.
  bool changed = false;
  auto told = state->persisted.with_write(
      [&](state::PersistedState& persisted) -> Result<ScheduledTransfer> {
        ScheduledTransfer* entry = find_own(persisted, id);
        if (entry == nullptr) return fail(std::string(SCHEDULE_GONE));
        if (entry->status == status::Running) {
          entry->detail = detail_of(*entry);
          changed = true;
        }
        // The copy is taken under the lock and after the change, so the caller sees the new
        // detail.
        return *entry;
      });
  if (!told) return told.take_error();
  // When the save fails its error is returned, but the new detail stays in memory; nothing is put
  // back here, unlike in mark_running.
  if (changed) HB_TRY(save_and_emit(state, events));
  return told;
}

// What one finish writes into the stored entry and the history.
struct Finish {
  std::string_view status;
  std::string_view outcome;
  std::string detail;
  // These go into the history record only. The stored entry's own counts change only through
  // `extra`.
  SavedProgress counts;
  std::string job_id;
  // Runs under the write lock after the status, detail and finish time are set, so it must not
  // take the lock again. Only finish_completed gives one.
  std::function<void(ScheduledTransfer&)> extra = {};
};

// The picked copy dates from before the run, so progress stored since then is preferred. If the
// entry was picked with 0 bytes and 700 have been saved since, the record says 700; the picked
// counts serve only when no current progress is found.
SavedProgress saved_counts(const state::KeelwayState& state, const ScheduledTransfer& picked) {
  return current_progress(state, picked.id)
      .value_or(SavedProgress{picked.transferred_bytes, picked.transferred_files});
}

// An entry's detail may carry a peer's sentence (a refusal, a block), so it is kept bounded.

// The steps all four finishes share. A failed save still adds the history record: it stays in
// memory with the finished entry, and the next successful save writes both. Events only follow
// when both steps succeeded.
Status finish(EventSink& events, const state::KeelwayState& state, const ScheduledTransfer& picked,
              Finish how) {
  // One reading of the clock serves both the entry and the history record, so their finish times
  // agree.
  const std::int64_t now = state::now_unix();
  HB_TRY(state->persisted.with_write([&](state::PersistedState& persisted) -> Status {
    ScheduledTransfer* entry = find_own(persisted, picked.id);
    // Leaving here skips the save and the history too: an entry removed during its run leaves no
    // record.
    if (entry == nullptr) return fail(std::string(SCHEDULE_GONE));
    entry->status = std::string(how.status);
    // `how.detail` is not moved from, because the history record below still needs it.
    entry->detail = models::kept_text(how.detail);
    entry->finished_at = now;
    if (how.extra) how.extra(*entry);
    return {};
  }));
  Status saved = state.persist();
  Status added = state.add_history(history_for(picked, how.outcome, how.detail, how.counts.bytes,
                                               how.counts.files, now, std::move(how.job_id)));
  // Both steps have been tried by now. If both failed, the save's error is the one returned.
  if (!saved) return saved;
  if (!added) return added;
  emit_changed(events);
  return {};
}

}  // namespace

Status mark_running(EventSink& events, const state::KeelwayState& state, std::string_view id) {
  auto before = state->persisted.with_write(
      [&](state::PersistedState& persisted) -> Result<ScheduledTransfer> {
        ScheduledTransfer* entry = find_own(persisted, id);
        if (entry == nullptr) return fail(std::string(SCHEDULE_GONE));
        // The check and the change happen under one write lock, so of two callers trying to start
        // the same entry the second finds it "Running" and is refused.
        if (entry->status != status::Waiting && entry->status != status::Scheduled) {
          return fail("That schedule is no longer ready to run");
        }
        // Copied before the first change, so that a failed save can restore the status, the detail
        // and the attempt count together.
        ScheduledTransfer original = *entry;
        entry->status = std::string(status::Running);
        entry->detail = running_detail(*entry);
        ++entry->attempts;
        return original;
      });
  if (!before) return before.take_error();

  if (Status saved = state.persist(); !saved) {
    // Put the entry back unless something else changed it meanwhile; the file still holds it
    // as it was.
    (void)state->persisted.with_write([&](state::PersistedState& persisted) {
      ScheduledTransfer* entry = find_own(persisted, id);
      // "Running" with exactly one attempt more marks this very start. If the count went from 2 to
      // 3 and now reads 4, or the entry has been cancelled meanwhile, a later change owns it and
      // must not be overwritten.
      if (entry != nullptr && entry->status == status::Running &&
          entry->attempts == before->attempts + 1) {
        *entry = *before;
      }
    });
    return saved;
  }
  emit_changed(events);
  return {};
}

// Only the detail changes. The status stays "Running", so mark_running keeps refusing the entry
// while it is held.
Result<ScheduledTransfer> mark_paused(EventSink& events, const state::KeelwayState& state,
                                      std::string_view id) {
  return retell_running(events, state, id, paused_detail);
}

Status mark_resumed(EventSink& events, const state::KeelwayState& state, std::string_view id) {
  auto told = retell_running(events, state, id, running_detail);
  // Success does not prove that the entry is running: one that has left "Running" comes back
  // unchanged and without an error.
  if (!told) return told.take_error();
  return {};
}

Status mark_waiting(EventSink& events, const state::KeelwayState& state, std::string_view id,
                    std::string detail, std::int64_t delay_seconds) {
  const std::int64_t now = state::now_unix();
  HB_TRY(state->persisted.with_write([&](state::PersistedState& persisted) -> Status {
    ScheduledTransfer* entry = find_own(persisted, id);
    if (entry == nullptr) return fail(std::string(SCHEDULE_GONE));
    // The user may have cancelled while the attempt was ending. Without this check the finished
    // entry would become "Waiting" and could run a second time.
    if (state::schedule_is_finished(entry->status)) {
      return fail("That schedule has already finished");
    }
    entry->status = std::string(status::Waiting);
    entry->detail = models::kept_text(std::move(detail));
    // With the clock at 1000 and a delay of 5, the next attempt is due at 1005. The saved counts
    // are left alone, so that attempt can report what it resumes from.
    entry->next_attempt_at = now + delay_seconds;
    return {};
  }));
  return save_and_emit(state, events);
}

Status mark_blocked(EventSink& events, const state::KeelwayState& state, std::string_view id,
                    std::string detail, std::uint64_t bytes, std::uint64_t files,
                    std::optional<std::string_view> incoming_peer) {
  HB_TRY(state->persisted.with_write([&](state::PersistedState& persisted) -> Status {
    ScheduledTransfer* entry = find_for(persisted, id, incoming_peer);
    if (entry == nullptr) return fail(std::string(SCHEDULE_GONE));
    // Success here, where mark_waiting fails: a late block after the end is no error to the
    // caller. The save and the event below still follow.
    if (state::schedule_is_finished(entry->status)) return {};
    entry->status = std::string(status::Blocked);
    entry->detail = models::kept_text(std::move(detail));
    // The counts replace the stored ones and are not added to them, so callers must pass totals
    // for the whole transfer.
    entry->transferred_bytes = bytes;
    entry->transferred_files = files;
    return {};
  }));
  return save_and_emit(state, events);
}

Status finish_completed(EventSink& events, const state::KeelwayState& state,
                        const ScheduledTransfer& picked, const models::TransferResult& result) {
  // The record carries the run's own reuse figures, not those stored before the run.
  ScheduledTransfer as_run = picked;
  as_run.reused = result.reused;
  return finish(events, state, as_run,
                {status::Completed, outcome::Completed, result.message,
                 SavedProgress{result.bytes_transferred, result.files_transferred}, result.job_id,
                 [&](ScheduledTransfer& entry) {
                   // The run's totals are set here as well as in the record, since `finish` does
                   // not copy its counts into the entry. `result` is captured by reference, which
                   // holds because `finish` calls this before it returns.
                   entry.transferred_bytes = result.bytes_transferred;
                   entry.transferred_files = result.files_transferred;
                   entry.reused = result.reused;
                 }});
}

Status finish_failed(EventSink& events, const state::KeelwayState& state,
                     const ScheduledTransfer& picked, std::string error,
                     std::optional<std::string> job_id) {
  // The record shows what was saved before the failure. With no `extra`, the entry keeps its
  // stored counts and reuse figures.
  return finish(events, state, picked,
                {status::Failed, outcome::Failed, std::move(error), saved_counts(state, picked),
                 job_id.value_or(picked.id)});
}

Status finish_declined(EventSink& events, const state::KeelwayState& state,
                       const ScheduledTransfer& picked, std::string_view reason,
                       std::optional<std::string> job_id) {
  // Read once, before the entry is finished, so that the history record and the event below tell
  // the same numbers.
  const SavedProgress counts = saved_counts(state, picked);
  // `reason` must come without its closing full stop: "The recipient said no" becomes "The
  // recipient said no. No file payload was sent."
  std::string detail = format("{}. No file payload was sent.", reason);
  const std::string run_id = job_id.value_or(picked.id);
  // `detail` is copied, not moved, because the event needs it again. A failed finish returns here,
  // so no event reports a decline that was not stored.
  HB_TRY(
      finish(events, state, picked, {status::Declined, outcome::Declined, detail, counts, run_id}));

  models::TransferProgress progress;
  progress.job_id = run_id;
  progress.direction = std::string(picked.peer_id ? models::transfer_direction::Sent
                                                  : models::transfer_direction::Local);
  progress.status = std::string(status::Declined);
  progress.source_name = picked.source_name;
  progress.peer_name = picked.peer_name;
  progress.current_file = "Declined by recipient";
  // Capped so that the event never shows more done than there is: 1200 saved bytes against a total
  // of 1000 are reported as 1000. The files are capped in the same way.
  progress.bytes_done = std::min(counts.bytes, picked.total_bytes);
  progress.total_bytes = picked.total_bytes;
  progress.files_done = std::min(counts.files, picked.file_count);
  progress.total_files = picked.file_count;
  progress.message = std::move(detail);
  (void)events.emit(models::event_name::TransferProgress, models::codec::to_json(progress));
  // The decline is already stored, so a failed emit does not turn it into an error.
  return {};
}

Status finish_cancelled(EventSink& events, const state::KeelwayState& state,
                        const ScheduledTransfer& picked, std::string_view reason,
                        std::optional<std::string> job_id) {
  const SavedProgress counts = saved_counts(state, picked);
  std::string detail = format(
      "{}. Sent {} of {} and verified {} of {} files; completed files remain on the receiver.",
      reason, format_bytes(counts.bytes), format_bytes(picked.total_bytes), counts.files,
      picked.file_count);
  HB_TRY(finish(events, state, picked,
                {status::Cancelled, outcome::Cancelled, std::move(detail), counts,
                 job_id.value_or(picked.id)}));
  // Comes last, so that the receipt loop finds the entry already "Cancelled" when it wakes. A
  // failed finish returns above without waking it.
  state->cancellation_wakeup.notify_one();
  return {};
}

namespace {

// What a transfer cut short by a restart says. This device resumes its own sends; a receive
// goes on only when its sender connects again, which this side cannot bring about.
std::string restarted_detail(const ScheduledTransfer& entry) {
  const std::uint64_t saved = entry.transferred_bytes;
  if (entry.direction == models::schedule_direction::Incoming) {
    const std::string goes_on =
        format("the transfer goes on when {} connects again", entry.peer_name);
    if (saved == 0) return format("Halcyonbay restarted; {}", goes_on);
    return format("Halcyonbay restarted; {} is saved and {}", format_bytes(saved), goes_on);
  }
  if (saved == 0) return "Halcyonbay restarted; this transfer will reconnect automatically";
  return format("Halcyonbay restarted; {} is saved and will resume automatically",
                format_bytes(saved));
}

}  // namespace

Status recover_interrupted(EventSink& events, const state::KeelwayState& state) {
  const std::int64_t now = state::now_unix();
  auto changed = state->persisted.with_write([&](state::PersistedState& persisted) {
    bool any = false;
    for (auto& entry : persisted.schedules) {
      // Takes every "Running" entry for a leftover, so this must be done before the loop starts a
      // run of its own; a live run would be set back to "Waiting" too.
      if (entry.status != status::Running) continue;
      entry.status = std::string(status::Waiting);
      // Due at once, without the usual retry delay. The attempt count and saved progress stay as
      // they were.
      entry.next_attempt_at = now;
      entry.detail = restarted_detail(entry);
      any = true;
    }
    return any;
  });
  // There are two answers in one: the Result says whether the state could be written, the bool
  // inside it whether an entry changed.
  if (!changed) return changed.take_error();
  if (!*changed) return {};
  return save_and_emit(state, events);
}

}  // namespace halcyonbay::scheduler
