#pragma once

// The journal file of a receive checkpoint: one per job and sender, "{sha256 of peer:job}.json"
// in "transfer-checkpoints" of the application data folder. It grows by one appended line per
// recorded change and is rewritten whole (crash-safely) when it has grown past its limit and at
// the start of every attempt. Its readers ignore a last line without a line feed, so a write cut
// short by a crash costs nothing.
//
// A completed job keeps its journal, marked completed, for COMPLETED_CHECKPOINT_DAYS: a sender
// whose receipt was lost retries, finds every file committed and gets its receipt without any
// data moving again. An unfinished one is kept as long for a resume; checkpoint_prune.hpp clears
// both away afterwards.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "models/manifest.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/sliced_sync.hpp"
#include "transfer/receiver/receive_checkpoint.hpp"

namespace halcyonbay::state {
class KeelwayState;
}

namespace halcyonbay::transfer {

inline constexpr std::string_view CHECKPOINT_FOLDER = "transfer-checkpoints";
// Beside a journal "{name}.json": its lock file and what was set aside of either when it could
// not be used ("{name}.damaged", "{name}.lock.damaged").
inline constexpr std::string_view JOURNAL_LOCK_EXTENSION = ".lock";
inline constexpr std::string_view DAMAGED_JOURNAL_EXTENSION = ".damaged";
inline constexpr std::int64_t COMPLETED_CHECKPOINT_DAYS = 30;

// An append is replaced by a rewrite once the journal is longer than the larger of these two.
inline constexpr std::uint64_t JOURNAL_APPEND_LIMIT = 4'194'304;
inline constexpr std::uint64_t JOURNAL_BYTES_PER_ENTRY = 3'072;

// The journal of (peer, job) below the folder that holds the state file; creates
// "transfer-checkpoints" when missing.
Result<std::filesystem::path> receive_checkpoint_path(const state::KeelwayState& state,
                                                      std::string_view job_id,
                                                      std::string_view peer_id);
Result<std::filesystem::path> receive_checkpoint_path_in(const std::filesystem::path& data_folder,
                                                         std::string_view job_id,
                                                         std::string_view peer_id);

// Reads the journal for this job and peer. No journal, or one of another job or peer, gives a
// fresh checkpoint for `receive_root`; so does a journal of this job recorded for another receive
// root, whose unfinished temporary files are removed first (committed files stay). A journal that
// cannot be used is set aside as damaged_journal_path, whatever stands there (a link is moved,
// never followed; a pipe or device is never read), and logged: one whose lines cannot all be read
// restarts the job from the committed files its readable lines name (the temporary files of its
// unfinished ones are removed), one that cannot be opened from nothing. Either way, and when the
// journal is missing although `attempted_before` (an earlier attempt of the job left its traces),
// the checkpoint is marked journal_lost. Fails, with the blocked prefix, only when what stands
// there cannot be set aside; the sentence says what stands in the way (a folder that is not
// writable, what an earlier setting aside kept) and what to do. A kept checkpoint takes its
// source name and totals from `start`.
Result<ReceiveCheckpoint> load_receive_checkpoint(const std::filesystem::path& journal,
                                                  const models::TransferStart& start,
                                                  std::string_view peer_id,
                                                  const std::filesystem::path& receive_root,
                                                  bool attempted_before = false);

// The journal as the receive job writes it, one change at a time, through a descriptor it keeps
// open. Not shared: one task records at a time.
class CheckpointJournal {
 public:
  explicit CheckpointJournal(std::filesystem::path path) : path_(std::move(path)) {}

  // Records the entry of `changed`: one appended line, or a rewrite once the journal is empty,
  // missing or past its limit. With `durable` the line, and every line before it, is on stable
  // storage when this returns; otherwise it gets there with the next durable record (a lost line
  // only costs the next attempt a re-check, never a wrong file). An entry missing from the
  // checkpoint fails with "Changed checkpoint entry is missing" and nothing is written.
  Status record(const ReceiveCheckpoint& checkpoint, const std::string& changed, bool durable);

  // Replaces the journal with the header and one line per entry, sorted by path; the new journal
  // made durable by `sync` when given.
  Status rewrite(const ReceiveCheckpoint& checkpoint, const platform::fs::FileSync& sync = {});

  const std::filesystem::path& path() const { return path_; }

 private:
  Status append(std::string_view line, bool durable);

  std::filesystem::path path_;
  platform::fs::File file_;   // open for appending once the first line was appended
  std::uint64_t length_ = 0;  // of the open file
  bool unsynced_ = false;     // lines appended since the last sync
};

// One change recorded durably, or (without `changed`) the whole journal rewritten.
Status persist_receive_checkpoint(const std::filesystem::path& journal,
                                  const ReceiveCheckpoint& checkpoint,
                                  const std::optional<std::string>& changed);

// Deletes the temporary files of the entries that are not completed (when asked), then the
// journal, what was set aside of it or its lock, and its lock file. Never fails.
void cleanup_receive_checkpoint(const std::filesystem::path& journal,
                                const ReceiveCheckpoint& checkpoint,
                                bool remove_unfinished_temporaries);

// Deletes the temporary files of the entries that are not completed; never fails. Only names
// in the temporary-file namespace are touched.
void remove_unfinished_temporaries(const ReceiveCheckpoint& checkpoint);

// The header line of a journal written as lines; none when it cannot be read.
std::optional<CheckpointJournalHeader> read_journal_header(const std::filesystem::path& journal);

// What a journal's bytes still tell when every readable line is taken: lines that are no record,
// a second header and entries before the header are passed over. None without a readable header.
std::optional<ReceiveCheckpoint> salvage_journal(std::string_view bytes);

// Where a damaged journal is kept for diagnosis: beside it, "{name}.damaged".
std::filesystem::path damaged_journal_path(const std::filesystem::path& journal);

// Removes what was set aside of a journal and of its lock, whatever its kind (a folder with all
// it holds; a link itself, never its target). Never fails: what stays is left for the next time.
void remove_set_aside(const std::filesystem::path& journal);

// Marks the job completed with the digest of its manifest and rewrites the journal, which then
// stays until it is pruned; made durable by `sync` when given.
Status mark_checkpoint_completed(CheckpointJournal& journal, ReceiveCheckpoint& checkpoint,
                                 std::int64_t now, std::string manifest_digest,
                                 const platform::fs::FileSync& sync = {});

// Holds one job's journal for one receive session, across processes too: a second session of
// the same job and peer cannot take it while this lives.
class JournalLock {
 public:
  // The lock, or none when another session holds it. Whatever stands at the lock's name and cannot
  // be opened as its file (a folder, a pipe, a socket, a link, a file without permission) is set
  // aside as damaged_lock_path first; only what cannot be moved fails, as load_receive_checkpoint
  // does.
  static Result<std::optional<JournalLock>> try_lock(const std::filesystem::path& journal);

  JournalLock(JournalLock&&) = default;
  JournalLock& operator=(JournalLock&&) = default;

 private:
  explicit JournalLock(platform::fs::File file) : file_(std::move(file)) {}
  platform::fs::File file_;  // closing it releases the lock
};

// Whether a file named `name` in "transfer-checkpoints" is one of its own: a journal, its lock,
// what was set aside of either, or a temporary file of a rewrite cut short.
bool is_checkpoint_file_name(std::string_view name);

// The lock file beside a journal, and where a lock that could not be used is set aside.
std::filesystem::path journal_lock_path(const std::filesystem::path& journal);
std::filesystem::path damaged_lock_path(const std::filesystem::path& journal);

}  // namespace halcyonbay::transfer
