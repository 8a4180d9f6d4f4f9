#pragma once

// Ledger logs are kept while something still refers to them: a history record, a schedule entry
// that may still run, or a running job. At start-up the closed logs nothing refers to are
// removed; clearing the history removes the records, the finished schedules and then their logs.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/result.hpp"
#include "models/codec/describe.hpp"
#include "models/scheduled_transfer.hpp"
#include "models/transfer_record.hpp"

namespace halcyonbay::state {
class KeelwayState;
struct PersistedState;
}  // namespace halcyonbay::state

namespace halcyonbay::ledger {

struct ClearHistoryResult {
  std::uint64_t removed_history = 0;
  std::uint64_t removed_schedules = 0;
  std::uint64_t removed_ledgers = 0;
  std::uint64_t failed_ledgers = 0;            // log files or folder problems left unresolved
  std::optional<std::string> cleanup_warning;  // for the user when logs could not all go

  friend bool operator==(const ClearHistoryResult&, const ClearHistoryResult&) = default;
};

// The ids of every log something still refers to: each history record's, and those of every
// unfinished schedule and running job in all three directions. A poisoned lock fails with its
// sentence: a set missing some ids must never decide what is deleted.
Result<std::set<std::string>> live_ledger_ids(const state::KeelwayState& state);

// Deletes the closed logs whose id is not in `keep`; ignores every failure.
void retain_only(const state::KeelwayState& state, const std::set<std::string>& keep);

// The start-up clean-up: retain_only with the live ids, and nothing at all when they cannot all
// be known.
void retain_live_ledgers(const state::KeelwayState& state);

// Puts back the records and schedules that a clear took out before its save failed: after
// whatever was added meanwhile, and never a second copy of one that is there again.
void restore_cleared(state::PersistedState& persisted, std::vector<models::TransferRecord> history,
                     std::vector<models::ScheduledTransfer> schedules);

// Empties the history and takes out the finished schedules, saves, then deletes every log that is
// no longer live, open or not. Fails only for a poisoned state lock or a failed save (after which
// the records are back in memory and no log is touched); problems with the files show in the
// result.
Result<ClearHistoryResult> clear_history(const state::KeelwayState& state);

}  // namespace halcyonbay::ledger

namespace halcyonbay {

template <>
struct models::codec::Describe<ledger::ClearHistoryResult> {
  using R = ledger::ClearHistoryResult;
  static constexpr std::string_view name = "ClearHistoryResult";
  static constexpr auto fields =
      std::make_tuple(codec::required("removedHistory", &R::removed_history),
                      codec::required("removedSchedules", &R::removed_schedules),
                      codec::required("removedLedgers", &R::removed_ledgers),
                      codec::required("failedLedgers", &R::failed_ledgers),
                      codec::optional("cleanupWarning", &R::cleanup_warning));
};

}  // namespace halcyonbay
