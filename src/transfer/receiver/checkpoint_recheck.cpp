/*
 * Brings a loaded checkpoint back in line with the disk before an attempt goes on, and counts what
 * it already holds. prepare_receive_checkpoint loads the journal, has checkpoint_progress_checked
 * correct the entries in place and only then rewrites the journal, so what is written is the
 * corrected state. A completed entry is tested from cheap to dear: size, then identity, then a
 * hash. The step check reaches into the hashing, where its error looks like a mismatch, so
 * checkpoint_progress_checked asks it again after each such test.
 */
#include "transfer/receiver/checkpoint_recheck.hpp"

#include <algorithm>

#include "common/saturating.hpp"
#include "integrity/hash_file.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/rename.hpp"
#include "preflight/temporary_names.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"

namespace halcyonbay::transfer {

namespace fs = platform::fs;
using std::filesystem::path;

namespace {

// The length of an entry's temporary file, at most its size; 0 when it cannot be read.
std::uint64_t partial_length(const ReceiveCheckpointEntry& entry) {
  auto metadata = fs::metadata(path(entry.temporary_path));
  // Capped because a temporary file may be longer than its entry: size 100 with 120 bytes on disk
  // counts as 100.
  return metadata ? std::min(metadata->size, entry.size) : 0;
}

// A regular file of `size` at `final_path`, links followed.
bool holds_file_of_size(const path& final_path, std::uint64_t size) {
  auto metadata = fs::metadata(final_path);
  return metadata && metadata->is_file() && metadata->size == size;
}

bool hashes_to(const path& file, std::uint64_t size, const std::string& digest,
               const StepCheck& step) {
  // False covers a different digest, an unreadable file and a hash ended by `step` alike; a caller
  // that must tell them apart runs `step` again.
  auto hashed = integrity::hash_file(file, size, step);
  return hashed && *hashed == digest;
}

}  // namespace

StepCheck stop_check(std::shared_ptr<const std::atomic<bool>> stop,
                     std::shared_ptr<platform::async::WorkProgress> steps) {
  // The closure shares ownership of both, so the flag and the counter live as long as any copy of
  // the check.
  return [stop = std::move(stop), steps = std::move(steps)]() -> Status {
    if (stop && stop->load()) return fail(std::string(VERIFICATION_STOPPED));
    if (steps) steps->step();
    return {};
  };
}

bool settle_interrupted_commit(ReceiveCheckpointEntry& entry, const StepCheck& step) {
  if (entry.completed || !entry.commit_started) return false;
  const path final_path(entry.final_path);
  const path temporary(entry.temporary_path);
  if (!holds_file_of_size(final_path, entry.size)) return false;

  auto temporary_metadata = fs::metadata_nofollow(temporary);
  bool committed = false;
  if (!temporary_metadata) {
    // The rename happened: the temporary name is gone and the final name holds the data.
    committed = temporary_metadata.error().not_found() &&
                (!entry.sha256 || hashes_to(final_path, entry.size, *entry.sha256, step));
  } else if (temporary_metadata->is_file()) {
    // A commit by hard link (or copy) stopped before the temporary name was removed.
    auto final_metadata = fs::metadata_nofollow(final_path);
    // Inode numbers are unique only within one device, so both must match.
    const bool same_file = final_metadata && final_metadata->device == temporary_metadata->device &&
                           final_metadata->inode == temporary_metadata->inode;
    // Two separate files of equal size prove nothing without a recorded digest, so such an entry
    // stays unsettled.
    committed =
        same_file || (entry.sha256 && hashes_to(final_path, entry.size, *entry.sha256, step));
    // The path comes from the journal, so a name outside the temporary namespace is never deleted,
    // even when the commit is confirmed.
    if (committed && preflight::is_temporary_file_name(temporary.filename().native())) {
      (void)fs::remove_file(temporary);
    }
  }
  if (!committed) return false;
  entry.completed = true;
  entry.commit_started = false;
  entry.identity = saved_file_identity(final_path);
  return true;
}

Result<SavedProgress> checkpoint_progress_checked(ReceiveCheckpoint& checkpoint,
                                                  const StepCheck& step) {
  SavedProgress saved;
  for (auto& [relative, entry] : checkpoint.entries) {
    HB_TRY(step());
    const path final_path(entry.final_path);
    if (entry.completed) {
      if (!holds_file_of_size(final_path, entry.size)) {
        entry.completed = false;
      } else if (saved_file_identity(final_path) != entry.identity && entry.sha256) {
        const bool same = hashes_to(final_path, entry.size, *entry.sha256, step);
        // A stop during the hash also gives `same` == false; leaving here keeps an intact entry
        // from being demoted for it.
        HB_TRY(step());
        if (same) {
          // Same content under a new identity: saving it spares the next re-check the hash.
          entry.identity = saved_file_identity(final_path);
        } else {
          entry.completed = false;
          entry.reused = false;
          entry.identity.reset();
        }
      }
    } else if (entry.commit_started) {
      settle_interrupted_commit(entry, step);
      HB_TRY(step());
    }
    // Tested afresh, since the branches above may have changed it: an entry of 500 bytes just
    // demoted, with 120 in its temporary file, adds 120 bytes and no file.
    if (entry.completed) {
      saved.bytes = saturating_add(saved.bytes, entry.size);
      saved.files = saturating_add(saved.files, 1);
    } else {
      saved.bytes = saturating_add(saved.bytes, partial_length(entry));
    }
  }
  HB_TRY(step());
  // Entries outside the current manifest are summed too, so the sum can pass the totals: 1,200
  // bytes saved against a total of 1,000 gives 1,000.
  saved.bytes = std::min(saved.bytes, checkpoint.total_bytes);
  saved.files = std::min(saved.files, checkpoint.total_files);
  return saved;
}

Result<PreparedCheckpoint> prepare_receive_checkpoint(
    const path& journal, const models::TransferStart& start, std::string_view peer_id,
    const path& receive_root, const StepCheck& step, bool attempted_before) {
  auto checkpoint =
      load_receive_checkpoint(journal, start, peer_id, receive_root, attempted_before);
  if (!checkpoint) return checkpoint.take_error();
  auto done = checkpoint_progress_checked(*checkpoint, step);
  if (!done) return done.take_error();
  // Also cuts off a line a crash left torn, before anything is appended after it.
  HB_TRY(persist_receive_checkpoint(journal, *checkpoint, std::nullopt));
  return PreparedCheckpoint{std::move(*checkpoint), *done};
}

bool entry_in_manifest(const std::string& relative, const ReceiveCheckpointEntry& entry,
                       const preflight::ApprovedManifest& approved) {
  auto found = approved.find(relative);
  // An approval is a pair of size and folder flag, so a path now approved as a folder does not
  // match.
  return found != approved.end() && !found->second.second && found->second.first == entry.size;
}

SavedProgress saved_progress_totals(const ReceiveCheckpoint& checkpoint,
                                    const preflight::ApprovedManifest& approved) {
  // Completed flags are taken as they stand, without a look at the final files, so
  // checkpoint_progress_checked has to run first for the count to reflect the disk.
  SavedProgress saved;
  for (const auto& [relative, entry] : checkpoint.entries) {
    if (!entry_in_manifest(relative, entry, approved)) continue;
    if (entry.completed) {
      saved.bytes = saturating_add(saved.bytes, entry.size);
      saved.files = saturating_add(saved.files, 1);
    } else {
      saved.bytes = saturating_add(saved.bytes, partial_length(entry));
    }
  }
  return saved;
}

}  // namespace halcyonbay::transfer
