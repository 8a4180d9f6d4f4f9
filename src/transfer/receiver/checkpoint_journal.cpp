#include "transfer/receiver/checkpoint_journal.hpp"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/format.hpp"
#include "common/log.hpp"
#include "json/value.hpp"
#include "models/codec/codec.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/remove_tree.hpp"
#include "platform/fs/rename.hpp"
#include "preflight/blocked_prefix.hpp"
#include "preflight/temporary_names.hpp"
#include "state/durable_replace.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::transfer {

namespace fs = platform::fs;
using std::filesystem::path;

namespace {

// The whole-document form that older writers left: one object with every entry under "entries".
struct CheckpointDocument {
  std::string job_id;
  std::string peer_id;
  std::string source_name;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  std::string receive_root;
  json::Value entries;
};

}  // namespace
}  // namespace halcyonbay::transfer

namespace halcyonbay {
template <>
struct models::codec::Describe<transfer::CheckpointDocument> {
  using R = transfer::CheckpointDocument;
  static constexpr std::string_view name = "ReceiveCheckpoint";
  static constexpr auto fields = std::make_tuple(
      codec::required("job_id", &R::job_id), codec::required("peer_id", &R::peer_id),
      codec::required("source_name", &R::source_name),
      codec::required("total_files", &R::total_files),
      codec::required("total_bytes", &R::total_bytes),
      codec::required("receive_root", &R::receive_root), codec::required("entries", &R::entries));
};
}  // namespace halcyonbay

namespace halcyonbay::transfer {
namespace {

std::optional<ReceiveCheckpoint> parse_document(std::string_view bytes) {
  auto document = models::codec::from_json<CheckpointDocument>(bytes);
  if (!document) return std::nullopt;
  const json::Value::Object* entries = document->entries.as_object();
  if (entries == nullptr) return std::nullopt;
  ReceiveCheckpoint checkpoint{document->job_id,
                               document->peer_id,
                               document->source_name,
                               document->total_files,
                               document->total_bytes,
                               document->receive_root,
                               {},
                               std::nullopt,
                               std::nullopt,
                               false};
  for (const auto& [relative, value] : *entries) {
    auto entry = models::codec::from_value<ReceiveCheckpointEntry>(value);
    if (!entry || !checkpoint.entries.emplace(relative, std::move(*entry)).second) {
      return std::nullopt;
    }
  }
  return checkpoint;
}

ReceiveCheckpoint checkpoint_of(CheckpointJournalHeader header) {
  return ReceiveCheckpoint{std::move(header.job_id),
                           std::move(header.peer_id),
                           std::move(header.source_name),
                           header.total_files,
                           header.total_bytes,
                           std::move(header.receive_root),
                           {},
                           header.completed_at,
                           std::move(header.manifest_digest),
                           header.journal_lost};
}

// Calls `line` with each complete line; whatever follows the last line feed is a write a crash
// cut short.
template <class F>
Status for_each_line(std::string_view bytes, F line) {
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\n', start)) != std::string_view::npos;
       start = end + 1) {
    HB_TRY(line(bytes.substr(start, end - start)));
  }
  return {};
}

Result<ReceiveCheckpoint> parse_lines(std::string_view bytes) {
  std::optional<ReceiveCheckpoint> checkpoint;
  HB_TRY(for_each_line(bytes, [&](std::string_view text) -> Status {
    auto record = models::codec::from_json<CheckpointJournalRecord>(text);
    if (!record) {
      return fail(format("Receive checkpoint journal is damaged: {}", record.error().message));
    }
    if (auto* header = std::get_if<CheckpointJournalHeader>(&*record)) {
      if (checkpoint) return fail("Receive checkpoint journal contains more than one header");
      checkpoint = checkpoint_of(std::move(*header));
      return {};
    }
    if (!checkpoint) return fail("Receive checkpoint journal is missing its header");
    auto& line = std::get<CheckpointJournalEntry>(*record);
    checkpoint->entries.insert_or_assign(std::move(line.path), std::move(line.entry));
    return {};
  }));
  if (!checkpoint) return fail("Receive checkpoint journal is empty or incomplete");
  return std::move(*checkpoint);
}

// Failures that tell nothing of what stands at a path: the process or its file system is short of
// something, and a later attempt may fare better.
bool is_shortage(const fs::FsError& error) {
  switch (error.code) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOSPC:
    case EDQUOT:
    case EROFS:
      return true;
    default:
      return false;
  }
}

// The journal's bytes, read through its own name only when it is a regular file: a link is never
// followed, and a pipe, socket or device is never waited on or read.
fs::FsResult<std::string> read_journal(const path& journal) {
  auto file = fs::File::open(journal, {.read = true, .nofollow = true});
  if (!file) return file.take_error();
  return file->read_to_end();
}

// What the user must do so that `damaged` can be set aside as `aside`, after the move failed with
// `error`: what stands in the way, and how it goes.
std::string unblock_set_aside(const path& damaged, const path& aside, const fs::FsError& error) {
  // Name and folder apart: the sender is told the folder as this device's application data, and
  // the name still says what to remove.
  const std::string folder = checkpoint_text(damaged.parent_path());
  switch (error.code) {
    case EACCES:
    case EPERM:
    case EROFS:
      return format("{} is not writable. Make it writable, then retry the transfer.", folder);
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
    case ENOTDIR:
      // What an earlier setting aside kept there, of another kind, or a folder that holds
      // something: nothing can replace it.
      return format("{} stands in the way. Remove it from {}, then retry the transfer.",
                    checkpoint_text(aside.filename()), folder);
    default:
      return format("Remove {} from {}, then retry the transfer.",
                    checkpoint_text(damaged.filename()), folder);
  }
}

// Moves whatever stands at `damaged` (a file of any kind, a folder, a link itself) to `aside`, in
// place of an earlier copy kept there. Only what cannot be moved stops the job: the user must.
Status set_aside(const path& damaged, const path& aside, std::string_view why) {
  if (auto moved = fs::rename_replace(damaged, aside); !moved) {
    return fail(format(
        "{}This transfer's checkpoint on the receiving device cannot be opened ({}) or set aside "
        "({}). {}",
        preflight::kBlockedPrefix, why, moved.error().message,
        unblock_set_aside(damaged, aside, moved.error())));
  }
  log::warn("transfer", "{} could not be opened ({}). It was kept as {}.",
            checkpoint_text(damaged.filename()), why, checkpoint_text(aside.filename()));
  return {};
}

// Whatever lines of a damaged journal still tell is kept beside it, under another name, and the
// job starts afresh from its committed files: their lines are re-checked at the disk as at any
// resume, while partial data, which the damage may have left without its last record, goes.
std::optional<ReceiveCheckpoint> set_aside_damaged(const path& journal, std::string_view bytes,
                                                   const std::string& damage) {
  const path aside = damaged_journal_path(journal);
  if (auto moved = fs::rename_replace(journal, aside); moved) {
    log::warn("transfer", "{}. It was kept as {} and the job starts afresh.", damage,
              aside.filename().string());
  } else {
    // The next rewrite replaces it all the same.
    log::warn("transfer", "{}. The job starts afresh; it could not be kept aside: {}", damage,
              moved.error().message);
  }
  return salvage_journal(bytes);
}

void keep_only_committed(ReceiveCheckpoint& checkpoint) {
  ReceiveCheckpoint partial;
  for (auto it = checkpoint.entries.begin(); it != checkpoint.entries.end();) {
    if (it->second.completed || it->second.commit_started) {
      ++it;
      continue;
    }
    partial.entries.insert(checkpoint.entries.extract(it++));
  }
  remove_unfinished_temporaries(partial);
}

std::uint64_t append_limit(std::size_t entries) {
  const std::uint64_t per_entry = entries > UINT64_MAX / JOURNAL_BYTES_PER_ENTRY
                                      ? UINT64_MAX
                                      : entries * JOURNAL_BYTES_PER_ENTRY;
  return std::max(JOURNAL_APPEND_LIMIT, per_entry);
}

std::string journal_bytes(const ReceiveCheckpoint& checkpoint) {
  std::vector<const std::pair<const std::string, ReceiveCheckpointEntry>*> sorted;
  sorted.reserve(checkpoint.entries.size());
  for (const auto& item : checkpoint.entries)
    sorted.push_back(&item);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });

  std::string bytes;
  write_journal_record(bytes, journal_header(checkpoint));
  for (const auto* item : sorted)
    write_journal_record(bytes, CheckpointJournalEntry{item->first, item->second});
  return bytes;
}

}  // namespace

Result<path> receive_checkpoint_path_in(const path& data_folder, std::string_view job_id,
                                        std::string_view peer_id) {
  if (data_folder.empty()) return fail("Application data folder is unavailable");
  const path folder = data_folder / CHECKPOINT_FOLDER;
  if (auto made = fs::create_private_folder(folder); !made) {
    return fail(format("Could not create {}: {}", checkpoint_text(folder), made.error().message));
  }
  const std::string key = format("{}:{}", peer_id, job_id);
  return folder / (platform::crypto::sha256_hex(platform::crypto::ByteView(
                       reinterpret_cast<const std::uint8_t*>(key.data()), key.size())) +
                   ".json");
}

Result<path> receive_checkpoint_path(const state::KeelwayState& state, std::string_view job_id,
                                     std::string_view peer_id) {
  return receive_checkpoint_path_in(state->state_path.parent_path(), job_id, peer_id);
}

Result<ReceiveCheckpoint> load_receive_checkpoint(const path& journal,
                                                  const models::TransferStart& start,
                                                  std::string_view peer_id,
                                                  const path& receive_root, bool attempted_before) {
  const std::string root_text = checkpoint_text(receive_root);
  std::optional<ReceiveCheckpoint> kept;
  // Failing here would fail every later attempt too: the job would never move again. A journal
  // that cannot be read is set aside instead, and what the job committed before is found again
  // at the disk as the files arrive.
  bool lost = false;
  if (auto bytes = read_journal(journal); bytes) {
    if (auto document = parse_document(*bytes)) {
      kept = std::move(document);
    } else if (auto lines = parse_lines(*bytes)) {
      kept = std::move(*lines);
    } else {
      lost = true;
      kept = set_aside_damaged(journal, *bytes, lines.error().message);
    }
    if (kept && (kept->job_id != start.job_id || kept->peer_id != peer_id)) {
      kept.reset();
    } else if (kept && kept->receive_root != root_text) {
      // Files may only go where this attempt was approved to write: the partial data recorded
      // for another folder is dropped, what was committed there stays.
      remove_unfinished_temporaries(*kept);
      kept.reset();
    } else if (kept && lost) {
      keep_only_committed(*kept);
    }
  } else if (bytes.error().not_found()) {
    // Gone while an earlier attempt left its traces: it may have committed files.
    lost = attempted_before;
  } else if (is_shortage(bytes.error())) {
    return fail(format("Could not read receive checkpoint: {}", bytes.error().message));
  } else {
    // A folder, a pipe, a socket, a link or a file this process may not read.
    HB_TRY(set_aside(journal, damaged_journal_path(journal), bytes.error().message));
    lost = true;
  }

  ReceiveCheckpoint checkpoint = kept ? std::move(*kept) : ReceiveCheckpoint{};
  if (!kept) {
    checkpoint.job_id = start.job_id;
    checkpoint.peer_id = std::string(peer_id);
    checkpoint.receive_root = root_text;
  }
  checkpoint.source_name = start.source_name;
  checkpoint.total_files = start.total_files;
  checkpoint.total_bytes = start.total_bytes;
  checkpoint.journal_lost = checkpoint.journal_lost || lost;
  return checkpoint;
}

std::optional<ReceiveCheckpoint> salvage_journal(std::string_view bytes) {
  if (auto document = parse_document(bytes)) return document;
  std::optional<ReceiveCheckpoint> checkpoint;
  (void)for_each_line(bytes, [&](std::string_view text) -> Status {
    auto record = models::codec::from_json<CheckpointJournalRecord>(text);
    if (!record) return {};
    if (auto* header = std::get_if<CheckpointJournalHeader>(&*record)) {
      if (!checkpoint) checkpoint = checkpoint_of(std::move(*header));
    } else if (checkpoint) {
      auto& line = std::get<CheckpointJournalEntry>(*record);
      checkpoint->entries.insert_or_assign(std::move(line.path), std::move(line.entry));
    }
    return {};
  });
  return checkpoint;
}

path damaged_journal_path(const path& journal) {
  return path(journal).replace_extension(DAMAGED_JOURNAL_EXTENSION);
}

Status CheckpointJournal::rewrite(const ReceiveCheckpoint& checkpoint, const fs::FileSync& sync) {
  file_ = fs::File();
  unsynced_ = false;
  return state::durable_replace(path_, journal_bytes(checkpoint), false, sync);
}

Status CheckpointJournal::append(std::string_view line, bool durable) {
  auto failed = [&](std::string_view step, const fs::FsError& error) -> Status {
    // A line cut short stays last, where readers ignore it, only if nothing follows it: the next
    // change rewrites the journal instead.
    file_ = fs::File();
    return fail(format("Could not {} {}: {}", step, checkpoint_text(path_), error.message));
  };
  if (auto written = file_.write_all(line); !written) return failed("write", written.error());
  length_ += line.size();
  unsynced_ = true;
  if (durable) {
    if (auto synced = file_.sync(); !synced) return failed("sync", synced.error());
    unsynced_ = false;
  }
  return {};
}

Status CheckpointJournal::record(const ReceiveCheckpoint& checkpoint, const std::string& changed,
                                 bool durable) {
  if (!file_.is_open()) {
    auto metadata = fs::metadata(path_);
    if (!metadata || metadata->size == 0 ||
        metadata->size > append_limit(checkpoint.entries.size())) {
      return rewrite(checkpoint);
    }
    auto opened = fs::File::open(path_, {.write = true, .append = true});
    if (!opened) {
      return fail(format("Could not open {}: {}", checkpoint_text(path_), opened.error().message));
    }
    file_ = std::move(*opened);
    length_ = metadata->size;
  } else if (length_ > append_limit(checkpoint.entries.size())) {
    return rewrite(checkpoint);
  }
  auto entry = checkpoint.entries.find(changed);
  if (entry == checkpoint.entries.end()) return fail("Changed checkpoint entry is missing");
  std::string line;
  write_journal_record(line, CheckpointJournalEntry{changed, entry->second});
  return append(line, durable);
}

Status persist_receive_checkpoint(const path& journal, const ReceiveCheckpoint& checkpoint,
                                  const std::optional<std::string>& changed) {
  CheckpointJournal writer(journal);
  if (!changed) return writer.rewrite(checkpoint);
  return writer.record(checkpoint, *changed, true);
}

void remove_unfinished_temporaries(const ReceiveCheckpoint& checkpoint) {
  for (const auto& [relative, entry] : checkpoint.entries) {
    if (entry.completed) continue;
    const path temporary(entry.temporary_path);
    if (!preflight::is_temporary_file_name(temporary.filename().native())) continue;
    (void)fs::remove_file(temporary);
  }
}

void cleanup_receive_checkpoint(const path& journal, const ReceiveCheckpoint& checkpoint,
                                bool remove_unfinished) {
  if (remove_unfinished) remove_unfinished_temporaries(checkpoint);
  (void)fs::remove_file(journal);
  remove_set_aside(journal);
  (void)fs::remove_file(journal_lock_path(journal));
}

void remove_set_aside(const path& journal) {
  (void)fs::remove_tree(damaged_journal_path(journal));
  (void)fs::remove_tree(damaged_lock_path(journal));
}

Status mark_checkpoint_completed(CheckpointJournal& journal, ReceiveCheckpoint& checkpoint,
                                 std::int64_t now, std::string manifest_digest,
                                 const fs::FileSync& sync) {
  checkpoint.completed_at = now;
  checkpoint.manifest_digest = std::move(manifest_digest);
  return journal.rewrite(checkpoint, sync);
}

std::optional<CheckpointJournalHeader> read_journal_header(const path& journal) {
  auto file = fs::File::open_read_nofollow(journal);
  if (!file) return std::nullopt;
  std::string head(65'536, '\0');
  auto got = file->read_full(head.data(), head.size());
  if (!got) return std::nullopt;
  head.resize(*got);
  const std::size_t line_end = head.find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  auto record = models::codec::from_json<CheckpointJournalRecord>(head.substr(0, line_end));
  if (!record) return std::nullopt;
  auto* header = std::get_if<CheckpointJournalHeader>(&*record);
  if (header == nullptr) return std::nullopt;
  return std::move(*header);
}

path journal_lock_path(const path& journal) {
  return path(journal).replace_extension(JOURNAL_LOCK_EXTENSION);
}

path damaged_lock_path(const path& journal) {
  path aside = journal_lock_path(journal);
  aside += DAMAGED_JOURNAL_EXTENSION;
  return aside;
}

bool is_checkpoint_file_name(std::string_view name) {
  // Every name is the journal's, "{sha256}.json", or made from it.
  constexpr std::size_t kDigest = 64;
  const std::string_view unhidden = name.starts_with('.') ? name.substr(1) : name;
  const std::string_view digest = unhidden.substr(0, kDigest);
  if (digest.size() != kDigest || unhidden.size() == kDigest || unhidden[kDigest] != '.' ||
      !std::all_of(digest.begin(), digest.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return false;
  }
  const path journal = std::string(digest) + ".json";
  return name == journal.native() || name == journal_lock_path(journal).native() ||
         name == damaged_journal_path(journal).native() ||
         name == damaged_lock_path(journal).native() ||
         state::is_temporary_of(name, journal.native());
}

namespace {

fs::FsResult<fs::File> open_lock(const path& lock) {
  return fs::File::open(lock, {.read = true,
                               .write = true,
                               .create = true,
                               .nofollow = true,
                               .mode = fs::PRIVATE_FILE_MODE});
}

}  // namespace

Result<std::optional<JournalLock>> JournalLock::try_lock(const path& journal) {
  const path lock = journal_lock_path(journal);
  auto file = open_lock(lock);
  if (!file && !is_shortage(file.error()) && fs::metadata_nofollow(lock)) {
    // Something stands there that cannot serve as the lock; a lock file holds nothing else.
    HB_TRY(set_aside(lock, damaged_lock_path(journal), file.error().message));
    file = open_lock(lock);
  }
  if (!file) {
    return fail(format("Could not lock the receive checkpoint: {}", file.error().message));
  }
  while (::flock(file->fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<JournalLock>();
    return fail(format("Could not lock the receive checkpoint: {}", fs::last_error().message));
  }
  return std::optional<JournalLock>(JournalLock(std::move(*file)));
}

}  // namespace halcyonbay::transfer
