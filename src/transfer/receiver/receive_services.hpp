#pragma once

// What receiving calls of the modules around it that decide policy (approvals, approved
// destinations, cancellation receipts) or keep the transfer list, how it makes received data
// durable and how long it waits for a file's data, gathered in one place so that tests can put
// their own in. standard() holds the system's own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "models/manifest.hpp"
#include "platform/async/stall_watch.hpp"
#include "platform/fs/file.hpp"
#include "state/keelway_state.hpp"
#include "transfer/receiver/receive_checkpoint.hpp"
#include "transfer/receiver/receive_file.hpp"

namespace halcyonbay::transfer {

struct ReceiveServices {
  // Stores the reuse totals on the sender's mirror of the job.
  std::function<Status(const state::KeelwayState&, std::string_view job_id, models::ReuseStats,
                       std::optional<std::string_view> incoming_peer)>
      save_reuse;
  // How received files reach the disk.
  FileDisk disk;
  // How long each message inside a file may take to arrive; only tests shorten it.
  std::chrono::steady_clock::duration file_data_deadline = FILE_DATA_DEADLINE;
  // Removes what a receive its sender cancelled leaves: its unfinished data and its checkpoint
  // (cleanup_receive_checkpoint). Tests hold it as a stopped disk would.
  std::function<void(const std::filesystem::path& journal, const ReceiveCheckpoint& checkpoint)>
      remove_cancelled;
  // The pieces of the receive's own disk work beside the file data: loading the checkpoint,
  // reading a file already there to compare it, the history record (with the sender's mirror) of
  // a receive cancelled or stopped by a change to its device, and the mirror of a receive that
  // ended otherwise among them.
  enum class OwnDiskPiece {
    preparing,
    opening,
    final_check,
    comparing,
    removing,
    recording,
    logging,
    history,
    mirror
  };
  // Runs first in each of those pieces, with its count of steps; none in the system's own. Tests
  // hold it as a stopped disk would, or step it as a slow one.
  std::function<void(OwnDiskPiece piece, platform::async::WorkProgress& steps)> own_disk_work = {};

  static ReceiveServices standard();
};

}  // namespace halcyonbay::transfer
