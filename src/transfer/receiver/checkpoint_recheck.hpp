#pragma once

// What a resumed receive may trust of its checkpoint: before an attempt goes on, every saved
// entry is checked against the disk again (checkpoint preparation), and the progress already
// saved is counted for the sender and the free-space check.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "models/manifest.hpp"
#include "platform/async/stall_watch.hpp"
#include "preflight/preflight.hpp"
#include "transfer/receiver/receive_checkpoint.hpp"

namespace halcyonbay::transfer {

inline constexpr std::string_view VERIFICATION_STOPPED = "Verification stopped";

// Runs before every unit of disk work (every entry, every read of a hash); an error ends the work.
using StepCheck = std::function<Status()>;

// Fails with VERIFICATION_STOPPED once `stop` is set; otherwise counts a step of `steps` (when
// given).
StepCheck stop_check(std::shared_ptr<const std::atomic<bool>> stop,
                     std::shared_ptr<platform::async::WorkProgress> steps = nullptr);

struct SavedProgress {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  friend bool operator==(const SavedProgress&, const SavedProgress&) = default;
};

// Settles an entry whose commit was interrupted (commit started, not completed): when the final
// file is regular and of the entry's size, and is either the temporary file itself under a second
// name or holds the recorded digest (or no digest was recorded and the temporary file is gone),
// the commit happened. Then a leftover temporary name is removed and the entry is completed with
// the final file's identity; true is returned. Otherwise nothing changes. Hashing runs `step`
// before every read; its errors only mean the commit cannot be confirmed.
bool settle_interrupted_commit(ReceiveCheckpointEntry& entry, const StepCheck& step);

// Re-checks every entry against the disk, demoting completed entries whose file went, changed
// size or changed content (a file whose identity is unchanged is trusted without hashing), and
// settling interrupted commits. Returns the bytes and files already saved, at most the
// checkpoint's totals. Fails only with the step check's error.
Result<SavedProgress> checkpoint_progress_checked(ReceiveCheckpoint& checkpoint,
                                                  const StepCheck& step);

struct PreparedCheckpoint {
  ReceiveCheckpoint checkpoint;
  SavedProgress done;
};

// Checkpoint preparation, blocking: load (see load_receive_checkpoint for `attempted_before`),
// re-check, rewrite the journal whole.
Result<PreparedCheckpoint> prepare_receive_checkpoint(const std::filesystem::path& journal,
                                                      const models::TransferStart& start,
                                                      std::string_view peer_id,
                                                      const std::filesystem::path& receive_root,
                                                      const StepCheck& step,
                                                      bool attempted_before = false);

// True when an entry stands for a file of this manifest: the preflight approved its path as a
// file of the same size. Only such entries count as saved, are offered to the sender as already
// held, or count as reused; the journal keeps the others.
bool entry_in_manifest(const std::string& relative, const ReceiveCheckpointEntry& entry,
                       const preflight::ApprovedManifest& approved);

// The bytes and files already saved for this manifest: a completed entry counts whole, another
// one by the length of its temporary file (at most its size).
SavedProgress saved_progress_totals(const ReceiveCheckpoint& checkpoint,
                                    const preflight::ApprovedManifest& approved);

}  // namespace halcyonbay::transfer
