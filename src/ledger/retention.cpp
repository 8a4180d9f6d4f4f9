/*
 * Gathers the ids of the logs that the persisted state or the job table still refers to, then
 * deletes files in the ledger folder whose stem is not in that set. The start-up path skips logs
 * that do not end closed and reports nothing, while clearing the history deletes open ones too and
 * counts the outcome. Clearing depends on its order: memory is changed, the state is saved, the
 * live ids are gathered afresh, and only then are files touched.
 */
#include "ledger/retention.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/format.hpp"
#include "ledger/ends_closed.hpp"
#include "ledger/location.hpp"
#include "models/transfer_record.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/rename.hpp"
#include "state/clock.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::ledger {

namespace fs = platform::fs;
namespace direction = models::transfer_direction;

namespace {

// Callers pass only an id, with no direction, so all three possible log ids are added. An id
// without a log does no harm, since the set is only asked whether it contains a stem.
void add_every_direction(std::set<std::string>& ids, std::string_view job_id) {
  for (std::string_view d : {direction::Sent, direction::Received, direction::Local}) {
    ids.insert(ledger_id(d, job_id));
  }
}

// Takes the result by value so that the counts of removed records and schedules survive. The 1
// stands for the clean-up as a whole, not for a number of files.
ClearHistoryResult cleanup_failed(ClearHistoryResult result, std::string warning) {
  result.removed_ledgers = 0;
  result.failed_ledgers = 1;
  result.cleanup_warning = std::move(warning);
  return result;
}

// Deletes every log not in `live`, open or not, counting what went and what could not.
ClearHistoryResult delete_unreferenced(const state::KeelwayState& state,
                                       const std::set<std::string>& live,
                                       ClearHistoryResult result) {
  auto folder = ledger_directory(state);
  if (!folder) {
    return cleanup_failed(result,
                          "The transfer records were cleared, but Halcyonbay could not open its "
                          "private log folder.");
  }
  auto reader = fs::FolderReader::open(*folder);
  if (!reader) {
    return cleanup_failed(result,
                          "The transfer records were cleared, but Halcyonbay could not inspect its "
                          "private log folder.");
  }
  std::uint64_t failures = 0;
  while (true) {
    auto item = reader->next();
    if (!item) {
      // An unreadable item; the listing cannot go on past it.
      failures += 1;
      break;
    }
    // An empty item without an error is the normal end of the listing.
    if (!*item) break;
    const std::string& name = (*item)->name;
    // The suffix is 6 characters long, so a file named just ".jsonl" carries no id and is passed
    // over here instead of being counted as a failure below.
    if (!name.ends_with(".jsonl") || name.size() <= 6) continue;
    std::string_view stem = ledger_stem(name);
    if (stem.empty()) {
      failures += 1;  // a log whose name cannot be read as text
      continue;
    }
    if (live.contains(std::string(stem))) continue;
    auto removed = fs::remove_file(*folder / name);
    if (removed) {
      result.removed_ledgers += 1;
    } else if (!removed.error().not_found()) {
      // A log that was already gone counts neither as removed nor as failed.
      failures += 1;
    }
  }
  result.failed_ledgers = failures;
  // With three unreferenced logs of which one cannot be deleted, the result says 2 removed and 1
  // failed, and the warning reads "1 private transfer log file". A listing that broke off also
  // adds just 1, however many logs were left unseen.
  if (failures > 0) {
    result.cleanup_warning = format(
        "The Activity and Past schedules were cleared, but {} private transfer log {} could not be "
        "deleted. Close other Halcyonbay windows and try Clear history again.",
        failures, failures == 1 ? "file" : "files");
  }
  return result;
}

}  // namespace

Result<std::set<std::string>> live_ledger_ids(const state::KeelwayState& state) {
  std::set<std::string> ids;
  HB_TRY(state->persisted.with_read([&](const state::PersistedState& persisted) {
    for (const models::TransferRecord& record : persisted.history) {
      // A history record knows its direction, so it keeps exactly one log alive.
      ids.insert(ledger_id(record.direction, record.job_id));
    }
    for (const models::ScheduledTransfer& schedule : persisted.schedules) {
      if (!state::schedule_is_finished(schedule.status)) add_every_direction(ids, schedule.id);
    }
  }));
  HB_TRY(state->jobs.with_read([&](const std::map<std::string, state::JobControl>& jobs) {
    for (const auto& [job_id, control] : jobs)
      add_every_direction(ids, job_id);
  }));
  return ids;
}

void retain_only(const state::KeelwayState& state, const std::set<std::string>& keep) {
  auto folder = ledger_directory(state);
  if (!folder) return;
  auto reader = fs::FolderReader::open(*folder);
  if (!reader) return;
  while (true) {
    auto item = reader->next();
    // The end of the listing and an unreadable item both stop the pass; whatever was not reached
    // stays in the folder.
    if (!item || !*item) return;
    const std::string& name = (*item)->name;
    std::string_view stem = ledger_stem(name);
    if (stem.empty() || keep.contains(std::string(stem))) continue;
    std::filesystem::path path = *folder / name;
    // An open log may belong to a run that stopped before its trailer; it is kept for the user.
    if (!ends_closed(path)) continue;
    (void)fs::remove_file(path);
  }
}

void restore_cleared(state::PersistedState& persisted, std::vector<models::TransferRecord> history,
                     std::vector<models::ScheduledTransfer> schedules) {
  for (models::TransferRecord& record : history) {
    // The search covers what this loop has already put back, so a record id that occurs twice in
    // the cleared list returns once. With D added meanwhile and A and B cleared, the history
    // becomes D, A, B.
    bool present = std::any_of(
        persisted.history.begin(), persisted.history.end(),
        [&](const models::TransferRecord& r) { return r.record_id == record.record_id; });
    if (!present) persisted.history.push_back(std::move(record));
  }
  for (models::ScheduledTransfer& schedule : schedules) {
    bool present =
        std::any_of(persisted.schedules.begin(), persisted.schedules.end(),
                    [&](const models::ScheduledTransfer& s) { return s.id == schedule.id; });
    // Restored schedules land behind the unfinished ones that stayed, so their earlier positions
    // are not recovered.
    if (!present) persisted.schedules.push_back(std::move(schedule));
  }
}

void retain_live_ledgers(const state::KeelwayState& state) {
  auto live = live_ledger_ids(state);
  if (!live) return;
  retain_only(state, *live);
}

Result<ClearHistoryResult> clear_history(const state::KeelwayState& state) {
  std::vector<models::TransferRecord> removed_history;
  std::vector<models::ScheduledTransfer> removed_schedules;
  HB_TRY(state->persisted.with_write([&](state::PersistedState& persisted) {
    removed_history = std::move(persisted.history);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    persisted.history.clear();
    std::vector<models::ScheduledTransfer> kept;
    for (models::ScheduledTransfer& schedule : persisted.schedules) {
      (state::schedule_is_finished(schedule.status) ? removed_schedules : kept)
          .push_back(std::move(schedule));
    }
    persisted.schedules = std::move(kept);
  }));

  // The save runs after the write lock is released, so other changes can arrive before a failure
  // is known. That is why the undo merges the records back instead of overwriting the lists.
  if (Status saved = state.persist(); !saved) {
    HB_TRY(state->persisted.with_write([&](state::PersistedState& persisted) {
      restore_cleared(persisted, std::move(removed_history), std::move(removed_schedules));
    }));
    return fail(format("Could not durably clear transfer history: {}", saved.error().message));
  }

  // The removed lists are moved from only on the failure path, which returns, so their sizes still
  // hold here.
  ClearHistoryResult result{.removed_history = removed_history.size(),
                            .removed_schedules = removed_schedules.size(),
                            .removed_ledgers = 0,
                            .failed_ledgers = 0,
                            .cleanup_warning = std::nullopt};
  // Gathered after the clear: taken earlier, the set would still name the logs of the removed
  // records and none of those would go.
  auto live = live_ledger_ids(state);
  if (!live) {
    // Without every live id, deleting could take the log of a running job.
    return cleanup_failed(result,
                          "The transfer records were cleared, but Halcyonbay could not tell which "
                          "private transfer logs are still in use, so it deleted none.");
  }
  return delete_unreferenced(state, *live, std::move(result));
}

}  // namespace halcyonbay::ledger
