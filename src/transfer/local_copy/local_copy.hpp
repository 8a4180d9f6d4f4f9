#pragma once

// The verified local copy: a selection of files and folders copied into a folder on this computer
// with the discipline of a receive. The destination is checked as a whole before any byte moves;
// every file goes to a temporary file beside its final name, hashed as it is written, made
// durable, optionally read back, and committed without ever replacing an existing file. Every run
// has a job id (pause and cancel reach it through the jobs registry), a keep-awake lease, live
// "transfer-progress" events and, once it passes its checks, a file-by-file ledger log.
//
// Every wait on a disk follows its progress (platform/async/stall_watch.hpp): a disk that moves,
// however slowly, is waited for; one that made no progress for the wait on a disk ends the copy
// with a sentence naming it. A cancel ends the copy at once, whatever its disk does, from its
// first moment on (the scan and the making of its destination folder too): work stuck on a stopped
// disk is let go, and once the disk answers it ends without committing anything and removes the
// temporary file and the folders it made and left empty. The copy's ledger log and history record,
// on the app's data disk, are written under the same rule.

#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/command_results.hpp"
#include "models/policies.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/stall_watch.hpp"
#include "state/keelway_state.hpp"
#include "transfer/local_copy/local_file_copy.hpp"
#include "transfer/shared/disk_wait.hpp"

namespace halcyonbay::transfer {

inline constexpr std::string_view LOCAL_COPY_HASHED_MESSAGE =
    "Every file was hashed while copying and durably synced";
inline constexpr std::string_view LOCAL_COPY_VERIFIED_MESSAGE =
    "Every destination file was synced and re-read with SHA-256";
inline constexpr std::string_view DESTINATION_INSIDE_SOURCE =
    "Choose a destination outside the source folder";
// Added to a completed copy's message, followed by the save's sentence, when its history record
// could not be kept (its log's: ledger::LedgerWriter::Finished::sentence).
inline constexpr std::string_view HISTORY_NOT_SAVED = "The history record could not be saved: ";

// How a copy waits on its disks. Only tests change it: they shorten the wait, move its clock by
// hand and hold the destination's writes and syncs as a slow or a stopped disk would.
struct LocalCopyDiskWait {
  std::chrono::steady_clock::duration limit = DISK_WAIT_LIMIT;
  platform::async::StallClock clock = {};
  DiskGate gate = {};
};

struct LocalCopyOptions {
  std::vector<std::string> paths;  // as the user chose them
  std::string destination;         // created when missing
  models::ConflictPolicy conflict_policy = models::ConflictPolicy::KeepBoth;
  bool verify_destination = false;  // read every file back before its commit
  bool scheduled = false;           // stored in the history record
  bool record_history = true;       // the schedule run loop keeps its own history
  // The id to run under; empty: a new one. The schedule run loop picks it beforehand, so that its
  // history record names the ledger of a copy that failed or was cancelled.
  std::string job_id;
  LocalCopyDiskWait disk_wait = {};
};

// How a local destination folder is named to the user: its last component, "Local folder" when
// the path has none.
std::string local_folder_name(const std::string& destination);

// Runs one copy to its end: completed (the result), failed (the sentence; pre-transfer problems
// carry the blocked prefix) or cancelled ("Transfer cancelled"). With `record_history`, a copy its
// checks refuse before any byte moves has its history record too. Disk work runs on the runtime's
// blocking pool; the calling task only waits for it.
asio::awaitable<Result<models::TransferResult>> copy_paths_locally_with_options(
    platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
    LocalCopyOptions options);

// The command's entry: keep-both and no read-back unless asked, no schedule, a history record.
asio::awaitable<Result<models::TransferResult>> copy_paths_locally(
    platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
    std::vector<std::string> paths, std::string destination,
    std::optional<models::ConflictPolicy> conflict_policy, std::optional<bool> verify_destination);

}  // namespace halcyonbay::transfer
