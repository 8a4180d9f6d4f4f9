#include "transfer/receiver/receive_entry.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/format.hpp"
#include "integrity/hash_file.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/rename.hpp"
#include "platform/fs/resolve.hpp"
#include "preflight/blocked_prefix.hpp"
#include "preflight/commit.hpp"
#include "preflight/ensure_regular.hpp"
#include "preflight/free_space.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/readiness.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/connection/peer_heartbeat.hpp"
#include "transfer/receiver/checkpoint_recheck.hpp"
#include "transfer/receiver/own_disk_wait.hpp"
#include "transfer/receiver/receive_file.hpp"
#include "transfer/receiver/receive_inventory.hpp"
#include "transfer/receiver/stop_disk_work.hpp"
#include "transfer/shared/destination_paths.hpp"
#include "transfer/shared/hash_with_heartbeat.hpp"

namespace halcyonbay::transfer {

namespace fs = platform::fs;
namespace tc = models::transfer_control;
using std::filesystem::path;

namespace {

Result<path> canonical_folder(const path& folder) {
  auto resolved = fs::canonical(folder);
  if (!resolved) return fail(resolved.error().message);
  return std::move(*resolved);
}

// Where the files an entry records may lie: the folder its path maps to. Resolving that folder
// walks every component of its path, so it is resolved only for a recorded file whose folder is
// spelled otherwise; a file recorded in the very folder, as every new entry is, lies there.
class EntryFolder {
 public:
  explicit EntryFolder(path folder) : folder_(std::move(folder)) {}

  // The folder of `file` resolved must be this one, and `file` itself a regular file or nothing.
  Status check_beside(const path& file) {
    const path parent = file.parent_path();
    if (parent.native() != folder_.native()) {
      if (!resolved_) {
        auto resolved = canonical_folder(folder_);
        if (!resolved) return resolved.take_error();
        resolved_ = std::move(*resolved);
      }
      auto folder = fs::canonical(parent);
      if (!folder || *folder != *resolved_)
        return fail(preflight::blocked(CHECKPOINT_OUTSIDE_DESTINATION));
    }
    return preflight::ensure_regular_or_missing(file);
  }

 private:
  path folder_;
  std::optional<path> resolved_;
};

bool is_file_of_size(const path& file, std::uint64_t size) {
  auto metadata = fs::metadata(file);
  return metadata && metadata->is_file() && metadata->size == size;
}

// The checks of an entry kept from an earlier attempt (or just made), before any byte moves.
Result<PreparedEntry> try_reuse_entry(ReceiveDisk& disk, const path& receive_root,
                                      const std::string& relative,
                                      const std::optional<ReceiveCheckpointEntry>& before,
                                      const StepCheck& step) {
  ReceiveCheckpointEntry& entry = disk.checkpoint.entries.at(relative);
  auto expected = safe_destination(receive_root, relative);
  if (!expected) return expected.take_error();
  if (auto made = fs::create_folders(expected->parent_path()); !made) {
    return fail(made.error().message);
  }
  EntryFolder folder(expected->parent_path());

  const path final_path(entry.final_path);
  const path temporary(entry.temporary_path);
  HB_TRY(step());
  HB_TRY(folder.check_beside(final_path));
  HB_TRY(folder.check_beside(temporary));
  HB_TRY(step());

  if (entry.completed && !is_file_of_size(final_path, entry.size)) entry.completed = false;
  if (!entry.completed && entry.commit_started) {
    // A commit of an earlier attempt was interrupted; it may have happened.
    settle_interrupted_commit(entry, step);
  }
  HB_TRY(step());

  std::uint64_t offset = entry.size;
  if (!entry.completed) {
    auto metadata = fs::metadata(temporary);
    offset = metadata ? std::min(metadata->size, entry.size) : 0;
  }
  if (!before || *before != entry) {
    HB_TRY(disk.journal.record(disk.checkpoint, relative, false));
  }
  return PreparedEntry{final_path, temporary, offset, entry.completed};
}

// With the job's journal lost, a file the job committed before may stand at the name its path
// maps to or at a numbered name beside it that keep-both gave it: the first regular file among
// the taken names, up to the first free one, that holds exactly the verified data is the job's
// own. A link is never followed; a file of another size is not read.
std::optional<path> own_committed_copy(const path& destination, std::uint64_t size,
                                       const std::string& digest) {
  for (int n = 0; n <= NUMBERED_DESTINATIONS; ++n) {
    const path candidate = n == 0 ? destination : numbered_destination(destination, n);
    auto metadata = fs::metadata_nofollow(candidate);
    if (!metadata) return std::nullopt;
    if (!metadata->is_file() || metadata->size != size) continue;
    if (auto hashed = integrity::hash_file(candidate, size); hashed && *hashed == digest) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Where a verified file ends up: the name it is committed under, or the job's own copy that is
// already there (from before its journal was lost), which the received data only confirmed.
struct CommitTarget {
  path final_path;
  bool already_there = false;
};

// Blocking: the first half of the commit of a verified temporary file, the durable "commit
// started" record with the final name it will get (returned). It needs only the digest, so it may
// run while the temporary file's data is being synced.
Result<CommitTarget> start_commit(ReceiveDisk& disk, const path& receive_root,
                                  const std::string& relative, path final_path,
                                  const std::string& digest) {
  ReceiveCheckpointEntry& entry = disk.checkpoint.entries.at(relative);
  if (disk.checkpoint.journal_lost) {
    if (auto destination = safe_destination(receive_root, relative); destination) {
      if (auto own = own_committed_copy(*destination, entry.size, digest)) {
        return CommitTarget{std::move(*own), true};
      }
    }
  }
  // Something may have taken the name while the data arrived: keep both.
  if (fs::metadata_nofollow(final_path)) final_path = available_destination(final_path);
  entry.final_path = checkpoint_text(final_path);
  entry.commit_started = true;
  entry.sha256 = digest;
  // Durable before the rename, so an interrupted commit is recognised at the next attempt.
  HB_TRY(disk.journal.record(disk.checkpoint, relative, true));
  return CommitTarget{std::move(final_path)};
}

// Blocking: the second half, once the temporary file is durable too: the no-replace rename and the
// "completed" record. Returns the final name.
Result<path> complete_commit(ReceiveDisk& disk, const std::string& relative, const path& temporary,
                             const CommitTarget& target, const std::string& digest) {
  ReceiveCheckpointEntry& entry = disk.checkpoint.entries.at(relative);
  const path& final_path = target.final_path;
  if (target.already_there) {
    // One file is kept: the one that was there.
    entry.final_path = checkpoint_text(final_path);
    entry.sha256 = digest;
    entry.completed = true;
    entry.commit_started = false;
    entry.identity = saved_file_identity(final_path);
    HB_TRY(disk.journal.record(disk.checkpoint, relative, false));
    (void)fs::remove_file(temporary);
    return final_path;
  }
  if (auto committed = preflight::commit_without_replace(temporary, final_path); !committed) {
    // A commit by hard link whose temporary name could not be removed afterwards is still a
    // commit: the final name holds the verified data.
    auto final_metadata = fs::metadata_nofollow(final_path);
    auto temporary_metadata = fs::metadata_nofollow(temporary);
    const bool linked = !committed.error().exists() && final_metadata && temporary_metadata &&
                        final_metadata->is_file() &&
                        final_metadata->device == temporary_metadata->device &&
                        final_metadata->inode == temporary_metadata->inode;
    if (!linked) {
      return fail(preflight::blocked(
          format("Cannot safely commit file: {}. Existing data was not replaced.",
                 committed.error().message)));
    }
    (void)fs::remove_file(temporary);
    if (auto synced = preflight::sync_commit_parent(final_path); !synced) {
      return fail(preflight::blocked(
          format("Cannot safely commit file: {}. Existing data was not replaced.",
                 synced.error().message)));
    }
  }

  entry.completed = true;
  entry.commit_started = false;
  entry.identity = saved_file_identity(final_path);
  // Needs no sync of its own: a crash before the next durable record leaves "commit started",
  // which the next attempt settles from the final file.
  HB_TRY(disk.journal.record(disk.checkpoint, relative, false));
  return final_path;
}

// Blocking: a file that failed for good is not kept. Gives why its partial data stays when it
// cannot be removed (none when it went); the entry is recorded as unfinished either way. Each of
// the two steps counts in `steps`.
Result<std::optional<std::string>> drop_failed_file(ReceiveDisk& disk, const std::string& relative,
                                                    const path& temporary,
                                                    platform::async::WorkProgress& steps) {
  std::optional<std::string> kept;
  if (auto removed = fs::remove_file(temporary); !removed && !removed.error().not_found()) {
    kept = removed.error().message;
  }
  steps.step();
  auto found = disk.checkpoint.entries.find(relative);
  if (found == disk.checkpoint.entries.end()) return kept;
  found->second.completed = false;
  // Its commit may have been started beside the sync that failed; no rename followed.
  found->second.commit_started = false;
  HB_TRY(disk.journal.record(disk.checkpoint, relative, false));
  return kept;
}

// Ends the attempt for a reason that passes by itself: the sender hears `for_sender` before the
// connection closes and tries again, as this side's record (`own`, retryable) says it will.
asio::awaitable<Error> end_for_retry(ReceiveJob& job, std::string own, std::string for_sender) {
  (void)co_await write_retry_later(job.connection, job.for_peer(for_sender));
  job.sender_told = true;
  co_return fail(scheduler::retryable_error(own));
}

// A named coroutine owning its control, for heartbeats handed over as a callback.
asio::awaitable<Status> write_owned(TransferConnection& connection,
                                    models::TransferControl control) {
  co_return co_await write_control(connection, control);
}

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

path journal_temporary_path(const path& final_path, std::string_view job_id,
                            std::string_view relative) {
  const std::string key = format("{}:{}", job_id, relative);
  const std::string digest = platform::crypto::sha256_hex(
      platform::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  return final_path.parent_path() / format(".keelwaycourier-{}.part", digest);
}

Result<PreparedEntry> prepare_receive_entry(ReceiveDisk& disk, const path& receive_root,
                                            std::string_view job_id,
                                            const models::TransferEntry& entry,
                                            const StepCheck& step) {
  auto& entries = disk.checkpoint.entries;
  std::optional<ReceiveCheckpointEntry> before;
  if (auto found = entries.find(entry.path); found != entries.end()) {
    if (found->second.size == entry.size) {
      before = found->second;
    } else {
      // The file changed size since the earlier attempt: its partial data is of no use.
      if (!found->second.completed) (void)fs::remove_file(path(found->second.temporary_path));
      entries.erase(found);
    }
  }
  if (!before) {
    auto destination = safe_destination(receive_root, entry.path);
    if (!destination) return destination.take_error();
    // Its folder is made by try_reuse_entry below.
    const path final_path = available_destination(*destination);
    ReceiveCheckpointEntry fresh;
    fresh.final_path = checkpoint_text(final_path);
    fresh.temporary_path = checkpoint_text(journal_temporary_path(final_path, job_id, entry.path));
    fresh.size = entry.size;
    entries.insert_or_assign(entry.path, std::move(fresh));
  }
  return try_reuse_entry(disk, receive_root, entry.path, before, step);
}

namespace {

// Blocking: prepare_receive_entry, and for a fresh file its temporary file opened into `opened`.
Result<PreparedEntry> prepare_with_temporary(ReceiveDisk& disk, const path& receive_root,
                                             std::string_view job_id,
                                             const models::TransferEntry& entry,
                                             OpenedTemporary& opened,
                                             const StepCheck& step = [] { return Status{}; }) {
  auto prepared = prepare_receive_entry(disk, receive_root, job_id, entry, step);
  if (prepared && !prepared->completed && prepared->offset == 0) {
    HB_TRY(step());
    auto fresh = open_fresh_temporary(prepared->temporary_path);
    if (!fresh) return fresh.take_error();
    opened = std::move(*fresh);
  }
  return prepared;
}

}  // namespace

void EntryReceiver::store_progress(bool now) {
  if (!job_.start.schedule_id) return;
  const auto at = std::chrono::steady_clock::now();
  if (!now && at - last_progress_store_ < std::chrono::seconds(1)) return;
  last_progress_store_ = at;
  // Progress on the mirror is for the user's eyes; a failure to store it changes nothing else.
  (void)scheduler::update_progress(job_.state, *job_.start.schedule_id, job_.bytes_done,
                                   job_.files_done, job_.peer.id);
}

asio::awaitable<Result<EntryOutcome>> EntryReceiver::folder(models::TransferEntry entry) {
  HB_CO_TRY(preflight_.validate_entry(entry));
  if (!job_.takes_data) co_return EntryOutcome::next;  // nothing is made again
  auto destination = safe_destination(job_.receive_root, entry.path);
  if (!destination) co_return destination.take_error();
  if (auto made = fs::create_folders(*destination); !made) co_return fail(made.error().message);
  co_return EntryOutcome::next;
}

std::function<void()> EntryReceiver::read_ahead(Result<models::TransferControl> control) {
  std::function<void()> prepare;
  auto* next = control ? std::get_if<models::TransferEntry>(&*control) : nullptr;
  // Only what file() would prepare at once: a valid file entry with no space check due first,
  // of a job that takes data.
  if (next && job_.takes_data && !next->directory && preflight_.validate_entry(*next).ok() &&
      (job_.files_done + 1) % preflight::kSpaceCheckEvery != 0) {
    auto ahead = std::make_shared<PreparedAhead>();
    ahead->path = next->path;
    ahead_ = ahead;
    prepare = [ahead, disk = job_.disk, root = job_.receive_root, job_id = job_.start.job_id,
               entry = *next] {
      try {
        ahead->prepared = prepare_with_temporary(*disk, root, job_id, entry, ahead->opened);
      } catch (const std::exception& error) {
        ahead->prepared = fail(error.what());
      }
    };
  }
  read_ahead_ = std::move(control);
  return prepare;
}

asio::awaitable<Result<EntryOutcome>> EntryReceiver::committed(const models::TransferEntry& entry) {
  const auto& entries = job_.disk->checkpoint.entries;
  auto found = entries.find(entry.path);
  if (found == entries.end() || !found->second.completed || found->second.size != entry.size ||
      !is_file_of_size(path(found->second.final_path), entry.size)) {
    co_return fail(preflight::blocked(ALREADY_FINISHED));
  }
  const models::TransferControl ready = tc::EntryReady{entry.size, true};
  HB_CO_TRY(co_await write_control(job_.connection, ready));
  co_return EntryOutcome::next;
}

asio::awaitable<Result<EntryOutcome>> EntryReceiver::file(models::TransferEntry entry) {
  if (!job_.takes_data) {
    HB_CO_TRY(preflight_.validate_entry(entry));
    co_return co_await committed(entry);
  }
  auto disk = job_.disk;
  auto opened = std::make_shared<OpenedTemporary>();
  std::optional<Result<PreparedEntry>> ready_made;
  // An entry prepared ahead was validated before its preparation, with no space check due.
  if (auto ahead = std::exchange(ahead_, nullptr);
      ahead && ahead->path == entry.path && ahead->prepared) {
    ready_made = std::move(ahead->prepared);
    *opened = std::move(ahead->opened);
  }
  if (!ready_made) {
    HB_CO_TRY(preflight_.validate_entry(entry));
    // Free space, when due, is asked of the disk in the same disk work: the question waits on
    // a slow or stopped disk as the rest of the work does, never on the connection's thread.
    std::optional<std::uint64_t> space_needed;
    if (job_.files_done % preflight::kSpaceCheckEvery == 0) {
      space_needed =
          job_.start.total_bytes > job_.bytes_done ? job_.start.total_bytes - job_.bytes_done : 0;
    }
    // A fresh file's temporary file is opened in the same disk work: one hop to the pool less.
    StopDiskWork stop;
    auto steps = std::make_shared<platform::async::WorkProgress>();
    auto prepare = [disk, root = job_.receive_root, job_id = job_.start.job_id, entry, opened,
                    space_needed,
                    check = stop_check(stop.flag(), steps)]() -> Result<PreparedEntry> {
      if (space_needed) HB_TRY(preflight::check_remaining_space(root, *space_needed));
      return prepare_with_temporary(*disk, root, job_id, entry, *opened, check);
    };
    auto preparing = BlockingTask<Result<PreparedEntry>>::start(
        job_.runtime, std::move(prepare), job_.disk_work,
        WorkSteps{steps, job_.services.disk.stall_limit});
    std::function<std::string()> checking =
        [text = format("Checking what is already saved of {}", entry.path)] { return text; };
    ready_made =
        co_await wait_with_heartbeat(job_.connection, std::move(preparing), std::move(checking));
  }
  Result<PreparedEntry>& prepared = *ready_made;
  if (!prepared) co_return prepared.take_error();

  if (prepared->completed) {
    const models::TransferControl ready = tc::EntryReady{entry.size, true};
    HB_CO_TRY(co_await write_control(job_.connection, ready));
    co_return EntryOutcome::next;
  }

  const bool resuming = prepared->offset > 0;
  if (resuming) job_.emit("Checking", entry.path, "Verifying the saved checkpoint before resuming");
  reporter_.set_context(
      entry.path, "Transferring",
      resuming ? "Resuming from the sender's saved checkpoint" : "Receiving encrypted file data");

  std::uint64_t reported = job_.bytes_done;
  FileProgress on_progress = [this, &reported, &entry](std::string_view status,
                                                       std::string_view message,
                                                       std::uint64_t bytes) {
    if (status == "Transferring" && message.empty()) {
      reporter_.add_payload(bytes, job_.files_done, bytes > reported ? bytes - reported : 0);
      reported = bytes;
      return;
    }
    emit_pending_payload(reporter_.shared());
    ProgressStatus event{std::string(status),    entry.path,      bytes,
                         job_.start.total_bytes, job_.files_done, job_.start.total_files,
                         std::string(message)};
    emit_progress(job_.events, job_.state->power_manager.get(), job_.labels(), event);
  };
  ReceiveFileRequest request{prepared->temporary_path, entry.path, entry.size, prepared->offset};
  request.opened = std::move(*opened);
  request.idle = [&slot = job_.slot](std::chrono::steady_clock::time_point since) {
    return given_way(slot, since);
  };
  request.disk = job_.services.disk;
  request.disk_work = job_.disk_work;
  request.deadline = job_.services.file_data_deadline;
  // The commit runs in the disk work that makes the data durable: its durable first record beside
  // the data's sync, the rename right after it.
  struct Commit {
    std::optional<Result<CommitTarget>> started;
    std::optional<Result<path>> done;
  };
  auto commit = std::make_shared<Commit>();
  auto committed = std::make_shared<std::atomic<bool>>(false);
  request.beside_sync = [disk, commit, root = job_.receive_root, relative = entry.path,
                         final_path = prepared->final_path](const std::string& digest) {
    commit->started = start_commit(*disk, root, relative, final_path, digest);
  };
  // The next file's preparation, when its Entry came right behind FileEnd, runs after the commit,
  // unless this receive was abandoned meanwhile: nothing may then create a file any more.
  auto then = std::make_shared<std::function<void()>>();
  StopDiskWork abandoned;
  request.after_durable = [disk, commit, committed, then, relative = entry.path,
                           temporary = prepared->temporary_path](const std::string& digest) {
    if (!commit->started || !*commit->started) {
      commit->done = commit->started ? fail(commit->started->error().message)
                                     : fail("The received file's commit did not start");
      return;
    }
    commit->done = complete_commit(*disk, relative, temporary, **commit->started, digest);
    if (!*commit->done) return;
    committed->store(true);
    if (*then) (*then)();
  };
  request.read_ahead = [this, then, stop = abandoned.flag()](Result<models::TransferControl> next) {
    auto prepare = read_ahead(std::move(next));
    if (!prepare) return;
    *then = [stop, prepare = std::move(prepare)] {
      if (!*stop) prepare();
    };
  };
  // Should a change to the device end the job while it waits here, the session counts the file
  // once the commit has ended; otherwise it is counted below.
  job_.committing = committed;
  auto digest = co_await receive_file(job_.runtime, job_.connection, std::move(request),
                                      job_.bytes_done, on_progress);
  job_.committing = nullptr;
  emit_pending_payload(reporter_.shared());

  if (!digest) {
    Error error = digest.take_error();
    if (error.message == CANCELLED_BY_SENDER) co_return EntryOutcome::sender_cancelled;
    if (scheduler::is_retryable(error.message) ||
        std::string_view(error.message).starts_with(preflight::kBlockedPrefix)) {
      // The temporary file stays: the next attempt resumes from it.
      co_return error;
    }
    auto work = std::make_shared<OwnDiskWork>(job_.services.disk);
    auto drop = [disk, relative = entry.path, temporary = prepared->temporary_path, work,
                 held = job_.services.own_disk_work] {
      if (held) held(ReceiveServices::OwnDiskPiece::removing, *work->steps());
      return drop_failed_file(*disk, relative, temporary, *work->steps());
    };
    auto dropping = BlockingTask<Result<std::optional<std::string>>>::start(
        job_.runtime, std::move(drop), job_.disk_work, WorkSteps{work->steps(), std::nullopt});
    OwnDiskWait removing{entry.path};
    removing.heartbeat = [text = format("Removing the unsaved data of {}", entry.path)] {
      return text;
    };
    auto dropped = co_await wait_on_own_disk(job_, std::move(dropping), *work, std::move(removing));
    if (!dropped) co_return dropped.take_error();
    if (resuming && error.message == format("{} failed checksum verification", entry.path)) {
      // The saved prefix no longer holds what arrived before (its source changed, or a crash of
      // the machine lost part of it): the file starts over at the next attempt instead of
      // failing for good. Partial data that stays would be resumed and found damaged again at
      // every attempt: only the user can remove it.
      if (*dropped) {
        co_return fail(preflight::blocked(format(
            "Saved partial data of {} was damaged and could not be removed: {}: {}. Remove that "
            "file, then retry the transfer.",
            entry.path, checkpoint_text(prepared->temporary_path), **dropped)));
      }
      std::string own =
          format("Saved partial data of {} was damaged; it will be received again", entry.path);
      std::string for_sender = format(
          "Saved partial data of {} on the receiving device was damaged; it will be received "
          "again",
          entry.path);
      co_return co_await end_for_retry(job_, std::move(own), std::move(for_sender));
    }
    if (const std::string unsaved = not_saved(entry.path, ""); error.message.starts_with(unsaved)) {
      // This device's disk failed to keep the verified data; a later attempt may fare better
      // (receive_file.hpp). The sender must not read it as a refusal of its file.
      std::string for_sender = format("The receiving device could not save {}: {}", entry.path,
                                      error.message.substr(unsaved.size()));
      co_return co_await end_for_retry(job_, std::move(error.message), std::move(for_sender));
    }
    const models::TransferControl refused = tc::FileAck{false, job_.for_peer(error.message)};
    (void)co_await write_control(job_.connection, refused);
    job_.sender_told = true;
    co_return error;
  }

  if (!commit->done) co_return fail("The received file was not committed");
  if (!*commit->done) co_return commit->done->take_error();

  job_.files_done += 1;
  reporter_.add_payload(job_.bytes_done, job_.files_done, 0);
  store_progress(false);
  const models::TransferControl verified = tc::FileAck{true, "Verified"};
  HB_CO_TRY(co_await write_control(job_.connection, verified));
  co_return EntryOutcome::next;
}

asio::awaitable<Result<EntryOutcome>> EntryReceiver::compare(tc::CompareEntry request) {
  if (job_.start.protocol_version < 8) co_return fail("Unsupported comparison protocol");
  const models::TransferEntry& entry = request.entry;
  HB_CO_TRY(preflight_.validate_entry(entry));
  if (entry.directory || !is_hex_digest(request.sha256)) {
    co_return fail(preflight::blocked("Invalid file comparison request"));
  }
  if (!job_.takes_data) co_return co_await committed(entry);
  // A file with saved progress is resumed, never compared.
  if (job_.disk->checkpoint.entries.contains(entry.path)) co_return co_await file(entry);

  auto final_path = safe_destination(job_.receive_root, entry.path);
  if (!final_path) co_return final_path.take_error();
  HB_CO_TRY(preflight::ensure_regular_or_missing(*final_path));
  if (!is_file_of_size(*final_path, entry.size)) co_return co_await file(entry);

  auto& connection = job_.connection;
  Heartbeat heartbeat{HeartbeatMode::preparation_progress,
                      [&connection](models::TransferControl control) {
                        return write_owned(connection, std::move(control));
                      }};
  std::function<void(const std::string&)> on_tick = [this, &entry](const std::string& text) {
    job_.emit("Checking", entry.path, text);
  };
  // A destination disk that stands still here ends the attempt as it does while saving: to be
  // tried again, the sender told why.
  const auto limit = job_.services.disk.stall_limit;
  auto stood_still = std::make_shared<bool>(false);
  platform::async::DiskWatch disk(
      limit, final_path->string(), [stood_still, limit, path = entry.path](std::string) {
        *stood_still = true;
        return fail(scheduler::retryable_error(own_disk_stopped(limit, path)));
      });
  std::function<void()> first;
  if (job_.services.own_disk_work) {
    first = [held = job_.services.own_disk_work] {
      platform::async::WorkProgress steps;
      held(ReceiveServices::OwnDiskPiece::comparing, steps);
    };
  }
  auto digest = co_await hash_with_heartbeat(job_.runtime, *final_path, entry.size, nullptr,
                                             std::move(heartbeat), std::move(on_tick),
                                             std::move(disk), std::move(first));
  if (!digest) {
    if (*stood_still) {
      (void)co_await write_retry_later(job_.connection, receiving_disk_stopped(limit, entry.path));
      job_.sender_told = true;
    }
    co_return digest.take_error();
  }
  if (*digest != request.sha256) co_return co_await file(entry);

  // Identical: adopt the file that is already there.
  ReceiveCheckpointEntry adopted;
  adopted.sha256 = *digest;
  adopted.reused = true;
  adopted.final_path = checkpoint_text(*final_path);
  auto name = platform::crypto::new_uuid_v4();
  if (!name) co_return name.take_error();
  adopted.temporary_path =
      checkpoint_text(final_path->parent_path() / format(".keelwaycourier-{}.part", *name));
  adopted.size = entry.size;
  adopted.completed = true;
  adopted.identity = saved_file_identity(*final_path);
  job_.disk->checkpoint.entries.insert_or_assign(entry.path, std::move(adopted));
  HB_CO_TRY(job_.disk->journal.record(job_.disk->checkpoint, entry.path, false));

  job_.bytes_done += entry.size;
  job_.files_done += 1;
  const models::ReuseStats reuse = checkpoint_reuse(job_.disk->checkpoint, &job_.approved());
  HB_CO_TRY(job_.services.save_reuse(job_.state, job_.start.job_id, reuse, job_.peer.id));
  store_progress(false);
  const models::TransferControl reused = tc::EntryReused{};
  HB_CO_TRY(co_await write_control(job_.connection, reused));
  co_return EntryOutcome::next;
}

}  // namespace halcyonbay::transfer
