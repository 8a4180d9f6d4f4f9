#pragma once

// What a receive leaves in the user's records when it ends: the file-by-file ledger log, written
// in one go from the checkpoint when the receive completed or the sender cancelled it, and its
// history record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/manifest.hpp"
#include "models/paired_device.hpp"
#include "models/transfer_record.hpp"
#include "platform/async/stall_watch.hpp"
#include "platform/fs/sliced_sync.hpp"
#include "transfer/receiver/receive_checkpoint.hpp"

namespace halcyonbay::state {
class KeelwayState;
}

namespace halcyonbay::transfer {

// Replaces the job's receive log with one attempt: the header, one line per checkpoint entry
// sorted by path ("Transferred", "AlreadyIdentical" or "Incomplete"), and the trailer. Never
// fails: the log keeps its own error, and when the log is not whole the sentence that says so
// (ledger::LedgerWriter::Finished::sentence) is returned for the receive's record. `steps`, when
// given, counts each line written; `sync`, when given, makes the log durable.
std::optional<std::string> write_receive_ledger(
    const state::KeelwayState& state, const models::TransferStart& start,
    const models::PairedDevice& peer, const std::filesystem::path& receive_root,
    const ReceiveCheckpoint& checkpoint,
    const std::unordered_map<std::string, std::string>& rename_lookup, std::string_view outcome,
    bool verified, platform::async::WorkProgress* steps = nullptr,
    const platform::fs::FileSync& sync = {});

// The history record of a receive from `peer` into `receive_root` that ended with `outcome` after
// `bytes_done` and `files_done` of the start's totals, told by `detail`; stamped now, with a new
// id (empty without a random source: add_history gives it one).
models::TransferRecord received_record(const models::TransferStart& start,
                                       const models::PairedDevice& peer,
                                       const std::filesystem::path& receive_root,
                                       std::uint64_t bytes_done, std::uint64_t files_done,
                                       std::string_view outcome, std::string detail);

// Emits the final "Cancelled" progress of a receive the sender cancelled and gives its history
// record, both followed by `log_missing` when the receive's log could not be kept whole.
models::TransferRecord cancelled_receive_record(
    const state::KeelwayState& state, EventSink& events, const models::TransferStart& start,
    const models::PairedDevice& peer, const std::filesystem::path& receive_root,
    std::uint64_t bytes_done, std::uint64_t files_done,
    const std::optional<std::string>& log_missing = std::nullopt);

}  // namespace halcyonbay::transfer
