#pragma once

// The receiving side of a resume: which files of this manifest the receiver already holds (sent
// to the sender so that it skips them), how many of them were adopted from the destination, and
// the final proof, when the sender says Finish, that every file of the manifest is committed.

#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "models/manifest.hpp"
#include "models/transfer_control.hpp"
#include "preflight/preflight.hpp"
#include "transfer/receiver/checkpoint_recheck.hpp"
#include "transfer/receiver/receive_checkpoint.hpp"

namespace halcyonbay::transfer {

inline constexpr std::string_view CHECKPOINT_PATH_TOO_LONG =
    "Checkpoint path is too long for the transfer protocol";

// Files adopted as identical copies instead of being received: completed and reused entries. With
// `approved`, only entries of that manifest count (see entry_in_manifest).
models::ReuseStats checkpoint_reuse(const ReceiveCheckpoint& checkpoint,
                                    const preflight::ApprovedManifest* approved = nullptr);

// The completed entries of this manifest as ResumeEntries batches of the control budget, in the
// checkpoint's own order; at least one batch, the last one done.
Result<std::vector<models::transfer_control::ResumeEntries>> resume_inventory(
    const ReceiveCheckpoint& checkpoint, const preflight::ApprovedManifest& approved);

// Blocking: every file of the manifest must have a completed entry whose final file is regular,
// of the manifest's size and, where a digest was recorded, of that content. Failures name the
// file and carry the blocked prefix (or are the regular-file check's or the hash's own text).
Status verify_committed_manifest_checked(const preflight::ApprovedManifest& approved,
                                         const ReceiveCheckpoint& checkpoint,
                                         const StepCheck& step);

}  // namespace halcyonbay::transfer
