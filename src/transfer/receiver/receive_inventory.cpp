/*
 * Compares a receive's checkpoint with the approved manifest, when a transfer resumes and again
 * when it finishes. The first two functions walk the checkpoint and count or list its completed
 * entries; the last one walks the manifest instead, so that a file the checkpoint lacks is
 * noticed. None of them changes the checkpoint.
 */
#include "transfer/receiver/receive_inventory.hpp"

#include "common/format.hpp"
#include "integrity/hash_file.hpp"
#include "platform/fs/metadata.hpp"
#include "preflight/blocked_prefix.hpp"
#include "preflight/ensure_regular.hpp"
#include "transfer/connection/control_batches.hpp"

namespace halcyonbay::transfer {

namespace tc = models::transfer_control;

models::ReuseStats checkpoint_reuse(const ReceiveCheckpoint& checkpoint,
                                    const preflight::ApprovedManifest* approved) {
  models::ReuseStats reuse;
  for (const auto& [relative, entry] : checkpoint.entries) {
    if (!entry.reused || !entry.completed) continue;
    // Without a manifest, reused entries count whichever manifest they belong to.
    if (approved && !entry_in_manifest(relative, entry, *approved)) continue;
    reuse.bytes += entry.size;
    reuse.files += 1;
  }
  return reuse;
}

Result<std::vector<tc::ResumeEntries>> resume_inventory(
    const ReceiveCheckpoint& checkpoint, const preflight::ApprovedManifest& approved) {
  std::vector<models::TransferEntry> held;
  for (const auto& [relative, entry] : checkpoint.entries) {
    if (entry.completed && entry_in_manifest(relative, entry, approved)) {
      held.push_back(models::TransferEntry{relative, entry.size, false});
    }
  }
  auto batches = control_batches(held, std::string(CHECKPOINT_PATH_TOO_LONG));
  if (!batches) return batches.take_error();
  std::vector<tc::ResumeEntries> controls;
  controls.reserve(batches->size());
  for (auto& batch : *batches)
    controls.push_back(tc::ResumeEntries{std::move(batch), false});
  // back() needs a batch to exist, so control_batches has to return one even when no entry is
  // held.
  controls.back().done = true;
  return controls;
}

Status verify_committed_manifest_checked(const preflight::ApprovedManifest& approved,
                                         const ReceiveCheckpoint& checkpoint,
                                         const StepCheck& step) {
  constexpr std::string_view kPrefix = preflight::kBlockedPrefix;
  for (const auto& [relative, approval] : approved) {
    // Asked for directories too, so that the caller can end the walk between any two entries.
    HB_TRY(step());
    const auto [size, directory] = approval;
    if (directory) continue;
    auto found = checkpoint.entries.find(relative);
    if (found == checkpoint.entries.end()) {
      return fail(format("{}Missing received file: {}", kPrefix, relative));
    }
    const ReceiveCheckpointEntry& entry = found->second;
    const std::filesystem::path final_path(entry.final_path);
    HB_TRY(preflight::ensure_regular_or_missing(final_path));
    auto metadata = platform::fs::metadata(final_path);
    // Both the recorded size and the size on disk must match: a file recorded with 10 bytes and
    // since cut to 7 fails here, before any hashing.
    if (!entry.completed || entry.size != size || !metadata || !metadata->is_file() ||
        metadata->size != size) {
      return fail(format("{}Not all files are committed: {}", kPrefix, relative));
    }
    // An entry recorded without a digest passes on its type and size alone.
    if (entry.sha256) {
      auto digest = integrity::hash_file(final_path, size, step);
      if (!digest) return digest.take_error();
      if (*digest != *entry.sha256) {
        return fail(
            format("{}Saved file failed checksum verification: {}. Its contents changed on "
                   "disk.",
                   kPrefix, relative));
      }
    }
  }
  return {};
}

}  // namespace halcyonbay::transfer
