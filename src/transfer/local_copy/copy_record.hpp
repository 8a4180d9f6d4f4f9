#pragma once

// A local copy's record on the app's data disk: its ledger log (opened, its lines, its trailer),
// then its history record. Each call is blocking work for a trip of its own, under the same rule
// for a wait on a disk as the copy's other disk work, so that a stopped data disk neither holds
// the job nor escapes its Cancel. A trip the job let go still runs once its disk answers, and the
// calls run in the order the job's task made them: a log whose writes were let go still ends in
// its lines, then its trailer, as Activity reads it.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ledger/records.hpp"
#include "ledger/writer.hpp"
#include "models/transfer_record.hpp"
#include "state/keelway_state.hpp"
#include "transfer/local_copy/local_file_copy.hpp"

namespace halcyonbay::transfer {

class CopyRecord {
 public:
  CopyRecord(state::KeelwayState state, DiskGate gate);

  // The folder the record is kept in, which names its disk.
  const std::filesystem::path& data_folder() const { return data_folder_; }

  // The place of the next call in the record's order; taken by the job's task as it starts it.
  std::uint64_t take_turn() { return turns_taken_++; }
  // Why the job stopped waiting for a call that may still run (its task's only).
  std::optional<std::string> let_go;

  // The calls, each on the blocking pool with its turn; each waits for the calls before it.
  void open(std::uint64_t turn, ledger::LedgerHeader header);
  void record(std::uint64_t turn, std::vector<ledger::LedgerEntry> lines);
  ledger::LedgerWriter::Finished finish(std::uint64_t turn, std::string_view outcome,
                                        bool verified);
  Status add_history(std::uint64_t turn, models::TransferRecord record);

 private:
  // Runs `call` once every earlier turn has run, then lets the next one go.
  template <class F>
  auto in_turn(std::uint64_t turn, F call);

  const state::KeelwayState state_;
  const std::filesystem::path data_folder_;
  const DiskGate gate_;
  std::uint64_t turns_taken_ = 0;  // the job's task only
  std::mutex mutex_;
  std::condition_variable turn_ended_;
  std::uint64_t serving_ = 0;                   // under mutex_
  std::optional<ledger::LedgerWriter> writer_;  // in turn only
};

}  // namespace halcyonbay::transfer
