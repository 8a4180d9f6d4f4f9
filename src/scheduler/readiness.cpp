/*
 * Chooses the schedule entry that may run now, works out how long to sleep when none may, and
 * stores and words the waits between attempts. The choice and the sleep share one test of status
 * and device, so an entry that no passing of time could start does not shorten the sleep.
 * Functions given the state handle work in callbacks under its lock and hand out copies, so a
 * caller can use the result after the lock is gone; saving happens once the write lock is
 * released. The text builders and progress emitters work only from the entry they are passed.
 */
#include "scheduler/readiness.hpp"

#include <algorithm>
#include <map>

#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "models/transfer_record.hpp"
#include "scheduler/format_bytes.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/paused_send.hpp"
#include "scheduler/store.hpp"
#include "state/clock.hpp"

namespace halcyonbay::scheduler {

namespace {

namespace status = models::schedule_status;
using models::ScheduledTransfer;

// The statuses a run may start from. A Running entry fails this test, so next_ready can pick one
// only as a resumed send.
bool is_runnable_status(std::string_view s) {
  return s == status::Waiting || s == status::Scheduled;
}

// False for a switched-off device and also for an id that is no longer in the list, so an entry
// whose device was forgotten is held back too.
bool peer_enabled(const state::PersistedState& persisted, const std::string& peer_id) {
  return std::any_of(persisted.peers.begin(), persisted.peers.end(),
                     [&](const auto& p) { return p.id == peer_id && p.enabled; });
}

// An outgoing entry the loop could run once due: its device (if any) is paired and enabled.
bool may_run_later(const state::PersistedState& persisted, const ScheduledTransfer& entry) {
  if (entry.direction == models::schedule_direction::Incoming) return false;
  if (!is_runnable_status(entry.status)) return false;
  // A local entry has no device and so no switch to check; testing for that first also keeps an
  // empty optional from being dereferenced.
  return !entry.peer_id || peer_enabled(persisted, *entry.peer_id);
}

}  // namespace

Result<std::optional<ScheduledTransfer>> next_ready(const state::KeelwayState& state,
                                                    std::int64_t now) {
  const auto& safety = state->network_safety;
  // Read first, so that no lock is taken under the state's.
  auto held = state->held_sends.with_lock(
      [](const std::map<std::string, state::JobControl>& held) { return held; });
  if (!held) return held.take_error();
  return state->persisted.with_read([&](const state::PersistedState& persisted) {
    const ScheduledTransfer* best = nullptr;
    for (const auto& entry : persisted.schedules) {
      // A send set aside while paused goes on once resumed, whatever the times, sharing or its
      // device's switch say: its attempt then meets what they say.
      const bool resumed = !held->empty() && held_send_resumed(*held, entry);
      if (!resumed) {
        // Both times must have passed. With due_at 100 and next_attempt_at 130, the entry is
        // passed over at 129 and can be picked at 130.
        if (now < entry.due_at || now < entry.next_attempt_at) continue;
        if (!may_run_later(persisted, entry)) continue;
        // Sharing matters only to entries with a device; a local copy runs while it is off.
        if (entry.peer_id && !safety.enabled()) continue;
      }
      // Ordered by due_at alone, so an entry coming back from a retry wait keeps its place ahead
      // of entries that fell due after it.
      if (best == nullptr || entry.due_at < best->due_at) best = &entry;
    }
    // Copied while the read lock is held, since the pointer into the list is good only as long as
    // the list cannot change.
    return best ? std::optional<ScheduledTransfer>(*best) : std::nullopt;
  });
}

Result<std::optional<ScheduledTransfer>> next_ready(const state::KeelwayState& state) {
  return next_ready(state, state::now_unix());
}

Result<std::chrono::seconds> next_deadline(const state::KeelwayState& state, std::int64_t now) {
  return state->persisted.with_read([&](const state::PersistedState& persisted) {
    std::optional<std::int64_t> earliest;
    for (const auto& entry : persisted.schedules) {
      if (!may_run_later(persisted, entry)) continue;
      // The later of the two is the first moment at which both time checks in next_ready pass.
      const std::int64_t moment = std::max(entry.due_at, entry.next_attempt_at);
      if (!earliest || moment < *earliest) earliest = moment;
    }
    if (!earliest) return LONGEST_WAIT;
    // In 128 bits no pair of times overflows; a moment years ahead still waits one hour at most,
    // so a save or the next check always comes before any timer limit.
    const __int128 wait = static_cast<__int128>(*earliest) - now;
    // The lower bound keeps an overdue entry from giving a zero or negative sleep: at now 200, a
    // moment of 150 gives -50 and so 1, while 5000 gives 4800 and so 3600. A due entry held back
    // only by sharing being off is therefore looked at again after one second.
    const __int128 bounded = std::clamp<__int128>(wait, 1, LONGEST_WAIT.count());
    return std::chrono::seconds(static_cast<std::int64_t>(bounded));
  });
}

Result<std::chrono::seconds> next_deadline(const state::KeelwayState& state) {
  return next_deadline(state, state::now_unix());
}

// Moves next_attempt_at to now but leaves due_at alone, so an entry planned for later still waits
// for its time. The save at the end is what wakes the sleeping run loop.
Status wake_peer(EventSink& events, const state::KeelwayState& state, std::string_view device_id) {
  const std::int64_t now = state::now_unix();
  auto changed = state->persisted.with_write([&](state::PersistedState& persisted) {
    bool any = false;
    for (auto& entry : persisted.schedules) {
      if (entry.direction == models::schedule_direction::Incoming) continue;
      // An empty peer_id equals no device id, so local entries are skipped here as well.
      if (entry.peer_id != device_id || entry.status != status::Waiting) continue;
      entry.next_attempt_at = now;
      // An entry of another kind may still have its due time ahead, and the promise of a start
      // would not hold for it.
      if (entry.kind == models::transfer_kind::Queued) {
        entry.detail = format("{} is online; transfer will start shortly", entry.peer_name);
      }
      any = true;
    }
    return any;
  });
  if (!changed) return changed.take_error();
  if (!*changed) return {};
  return save_and_emit(state, events);
}

Status update_progress(const state::KeelwayState& state, std::string_view id, std::uint64_t bytes,
                       std::uint64_t files, std::optional<std::string_view> incoming_peer) {
  auto found = state->persisted.with_write([&](state::PersistedState& persisted) {
    ScheduledTransfer* entry = find_for(persisted, id, incoming_peer);
    if (entry == nullptr) return false;
    // Values replace the stored ones and are not added, so callers pass the totals so far. With
    // total_bytes 100, a report of 120 stores 100.
    entry->transferred_bytes = std::min(bytes, entry->total_bytes);
    entry->transferred_files = std::min(files, entry->file_count);
    return true;
  });
  if (!found) return found.take_error();
  if (!*found) return {};
  return state.persist();
}

std::optional<SavedProgress> current_progress(const state::KeelwayState& state, std::string_view id,
                                              std::optional<std::string_view> incoming_peer) {
  auto progress = state->persisted.with_read(
      [&](const state::PersistedState& persisted) -> std::optional<SavedProgress> {
        const ScheduledTransfer* entry = find_for(persisted, id, incoming_peer);
        if (entry == nullptr) return std::nullopt;
        return SavedProgress{entry->transferred_bytes, entry->transferred_files};
      });
  // Callers choose their own fallback: classify in the run loop uses zeros for a blocked run and
  // the picked entry's counts for a retry.
  if (!progress) return std::nullopt;
  return *progress;
}

// One doubling for each refusal: 0 gives 5 seconds, 1 gives 10, 4 gives 80, and 5 gives 160, cut
// to 120. The loop stops once the limit is reached, so a very large count cannot overflow the
// delay.
std::int64_t retry_delay_seconds(std::uint32_t held) {
  std::int64_t delay = RETRY_DELAY_SECONDS;
  for (std::uint32_t refused = 0; refused < held && delay < LONGEST_RETRY_DELAY_SECONDS; ++refused)
    delay *= 2;
  return std::min(delay, LONGEST_RETRY_DELAY_SECONDS);
}

std::string retry_waiting_detail(const ScheduledTransfer& entry, std::string_view error,
                                 std::uint64_t bytes, std::uint64_t files,
                                 std::int64_t delay_seconds) {
  if (error == SHARING_OFF_MESSAGE) return std::string(error);
  const std::string_view message = strip_marker_for_display(error);
  // The case is chosen by the opening words of the message, so a change to that sentence must be
  // made here too, or the text falls through to the connection wording.
  if (message.starts_with("Waiting for recipient approval")) {
    return format("{} Halcyonbay will retry automatically in {} seconds.", message, delay_seconds);
  }
  // Only bytes decide: an attempt that saved nothing but empty files still gets this wording.
  if (bytes == 0) {
    return format(
        "Waiting to reconnect to {}. Last connection attempt: {}. Retrying in {} seconds; keep "
        "both apps open.",
        entry.peer_name, message, delay_seconds);
  }
  return format(
      "Paused safely with {} of {} checkpoint progress and {} files verified. Last connection "
      "attempt: {}. Retrying {} in {} seconds; keep both apps open.",
      format_bytes(bytes), format_bytes(entry.total_bytes), files, message, entry.peer_name,
      delay_seconds);
}

// Names the base delay, which matches the wait classify sets only while its count of held refusals
// is 0.
std::string turned_away_detail(const ScheduledTransfer& entry, std::uint32_t times) {
  return format(
      "{} turned this transfer away {} times in a row: it is busy receiving other transfers and "
      "has no room for this one yet. Retrying every {} seconds; it starts once {} has room.",
      entry.peer_name, times, RETRY_DELAY_SECONDS, entry.peer_name);
}

// For sends only: the direction is fixed, and the job id is the entry's own because a send runs
// under it. A failed emit is ignored.
void emit_held_progress(EventSink& events, const ScheduledTransfer& entry,
                        std::string_view held_status, std::string_view current_file,
                        std::uint64_t bytes, std::uint64_t files, std::string message) {
  models::TransferProgress progress;
  progress.job_id = entry.id;
  progress.direction = std::string(models::transfer_direction::Sent);
  progress.status = std::string(held_status);
  progress.source_name = entry.source_name;
  progress.peer_name = entry.peer_name;
  progress.current_file = std::string(current_file);
  progress.bytes_done = std::min(bytes, entry.total_bytes);
  progress.total_bytes = entry.total_bytes;
  progress.files_done = std::min(files, entry.file_count);
  progress.total_files = entry.file_count;
  progress.message = std::move(message);
  (void)events.emit(models::event_name::TransferProgress, models::codec::to_json(progress));
}

void emit_waiting_progress(EventSink& events, const ScheduledTransfer& entry, std::uint64_t bytes,
                           std::uint64_t files, std::string message) {
  emit_held_progress(events, entry, status::Waiting, "Waiting for connection", bytes, files,
                     std::move(message));
}

std::vector<ScheduledTransfer> entries_to_announce(const state::PersistedState& persisted,
                                                   std::string_view device_id) {
  std::vector<ScheduledTransfer> out;
  for (const auto& entry : persisted.schedules) {
    if (entry.kind == models::transfer_kind::Queued) continue;
    if (entry.direction == models::schedule_direction::Incoming) continue;
    if (entry.peer_id != device_id) continue;
    // Running is let in beside the startable statuses, so a transfer already under way is
    // announced too.
    if (is_runnable_status(entry.status) || entry.status == status::Running) out.push_back(entry);
  }
  return out;
}

}  // namespace halcyonbay::scheduler
