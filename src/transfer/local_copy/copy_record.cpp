/*
 * Keeps the log and history calls of one local copy in order, whichever threads they run on. Each
 * call waits in in_turn until serving_ reaches its turn, calls the gate if there is one, then
 * works on the log writer or the state. Every turn taken must be run, or the calls after it wait
 * forever.
 */
#include "transfer/local_copy/copy_record.hpp"

#include <utility>

namespace halcyonbay::transfer {

CopyRecord::CopyRecord(state::KeelwayState state, DiskGate gate)
    : state_(std::move(state)),
      data_folder_(state_->state_path.parent_path()),
      gate_(std::move(gate)) {}

template <class F>
auto CopyRecord::in_turn(std::uint64_t turn, F call) {
  {
    std::unique_lock lock(mutex_);
    turn_ended_.wait(lock, [&] { return serving_ == turn; });
  }
  // Whatever the call does, the next turn follows it.
  struct Next {
    CopyRecord& record;
    ~Next() {
      {
        std::lock_guard lock(record.mutex_);
        ++record.serving_;
      }
      // All waiters are woken because only one of them holds the turn now due, and it could be
      // any.
      record.turn_ended_.notify_all();
    }
  } next{*this};
  // Runs without the mutex; the turn alone keeps writer_ to one call at a time.
  return call();
}

void CopyRecord::open(std::uint64_t turn, ledger::LedgerHeader header) {
  in_turn(turn, [&] {
    if (gate_) gate_(DiskCall::log_open, data_folder_, 0);
    writer_.emplace(ledger::LedgerWriter::open_with(data_folder_, std::move(header), false));
  });
}

void CopyRecord::record(std::uint64_t turn, std::vector<ledger::LedgerEntry> lines) {
  in_turn(turn, [&] {
    if (gate_) gate_(DiskCall::log_line, data_folder_, 0);
    if (writer_) writer_->record_all(std::move(lines));
  });
}

ledger::LedgerWriter::Finished CopyRecord::finish(std::uint64_t turn, std::string_view outcome,
                                                  bool verified) {
  return in_turn(turn, [&] {
    if (gate_) gate_(DiskCall::log_end, data_folder_, 0);
    // Without an open log there is no trailer to write, and the result is an empty one.
    if (!writer_) return ledger::LedgerWriter::Finished{};
    auto finished = std::move(*writer_).finish(outcome, verified);
    writer_.reset();
    return finished;
  });
}

Status CopyRecord::add_history(std::uint64_t turn, models::TransferRecord record) {
  return in_turn(turn, [&] {
    if (gate_) gate_(DiskCall::history, data_folder_, 0);
    return state_.add_history(std::move(record));
  });
}

}  // namespace halcyonbay::transfer
