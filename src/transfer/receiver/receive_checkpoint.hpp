#pragma once

// What a receive remembers between attempts: per file of the manifest that it started, where the
// data goes (a temporary file), where it is committed, its size, its digest once verified, whether
// the commit started or completed, and an on-disk identity of the committed file that lets a later
// attempt trust it without hashing it again.
//
// The checkpoint lives in a journal of JSON lines: one header, then one entry line per change (a
// later line for a path replaces an earlier one). The journal itself is handled in
// checkpoint_journal.hpp; the re-check before a resume in checkpoint_recheck.hpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>

#include "common/result.hpp"
#include "models/codec/describe.hpp"

namespace halcyonbay::transfer {

// Enough to recognise a committed file again without reading it.
struct SavedFileIdentity {
  std::string id;              // "{device}:{inode}" in decimal
  std::string modified_nanos;  // nanoseconds since the Unix epoch, in decimal
  std::uint64_t size = 0;

  friend bool operator==(const SavedFileIdentity&, const SavedFileIdentity&) = default;
};

struct ReceiveCheckpointEntry {
  std::optional<std::string> sha256;  // lower-case hex, once the sender's digest was accepted
  bool reused = false;                // an identical file already at the destination was adopted
  std::string final_path;             // absolute; where the file is, or will be, committed
  std::string temporary_path;         // absolute; receives the data
  std::uint64_t size = 0;             // from the manifest
  bool completed = false;             // committed at final_path and verified
  bool commit_started = false;        // set just before the commit, cleared once completed
  std::optional<SavedFileIdentity> identity;  // of the committed file

  friend bool operator==(const ReceiveCheckpointEntry&, const ReceiveCheckpointEntry&) = default;
};

struct ReceiveCheckpoint {
  std::string job_id;
  std::string peer_id;
  std::string source_name;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  std::string receive_root;  // the folder the job is received into
  // Manifest path → entry. Kept after the job completes (marked by completed_at), so that a
  // retry whose receipt was lost finds every file committed instead of receiving it again.
  std::unordered_map<std::string, ReceiveCheckpointEntry> entries;
  std::optional<std::int64_t> completed_at;  // Unix seconds; none while the job is unfinished
  // Of the manifest the job completed with (see manifest_digest): a retry must send that one.
  std::optional<std::string> manifest_digest;
  // An earlier journal of this job was lost or damaged: files the job committed may stand at
  // their final names without an entry. A file there that holds exactly what the sender sends for
  // its entry is then the job's own, not a file to keep a second copy beside.
  bool journal_lost = false;

  friend bool operator==(const ReceiveCheckpoint&, const ReceiveCheckpoint&) = default;
};

// The two kinds of journal line.
struct CheckpointJournalHeader {
  std::string job_id;
  std::string peer_id;
  std::string source_name;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  std::string receive_root;
  std::optional<std::int64_t> completed_at;
  std::optional<std::string> manifest_digest;  // absent in journals written before it was kept
  bool journal_lost = false;                   // absent in journals written before it was kept
};

struct CheckpointJournalEntry {
  std::string path;
  ReceiveCheckpointEntry entry;
};

using CheckpointJournalRecord = std::variant<CheckpointJournalHeader, CheckpointJournalEntry>;

// The identity of the regular file at `path` (a final link is not followed): none for anything
// else, for a path that cannot be inspected, or for a modification time before 1970.
std::optional<SavedFileIdentity> saved_file_identity(const std::filesystem::path& path);

// Appends one record as a compact JSON line.
void write_journal_record(std::string& buffer, const CheckpointJournalRecord& record);

// The header line of `checkpoint`.
CheckpointJournalHeader journal_header(const ReceiveCheckpoint& checkpoint);

// A path as text for the checkpoint: bytes that are not UTF-8 become U+FFFD.
std::string checkpoint_text(const std::filesystem::path& path);

}  // namespace halcyonbay::transfer

namespace halcyonbay {

template <>
struct models::codec::Describe<transfer::SavedFileIdentity> {
  using R = transfer::SavedFileIdentity;
  static constexpr std::string_view name = "SavedFileIdentity";
  static constexpr auto fields = std::make_tuple(
      codec::required("id", &R::id), codec::required("modified_nanos", &R::modified_nanos),
      codec::required("size", &R::size));
};

template <>
struct models::codec::Describe<transfer::ReceiveCheckpointEntry> {
  using R = transfer::ReceiveCheckpointEntry;
  static constexpr std::string_view name = "ReceiveCheckpointEntry";
  static constexpr auto fields = std::make_tuple(
      codec::optional("sha256", &R::sha256), codec::defaulted("reused", &R::reused),
      codec::required("final_path", &R::final_path),
      codec::required("temporary_path", &R::temporary_path), codec::required("size", &R::size),
      codec::required("completed", &R::completed),
      codec::defaulted("commit_started", &R::commit_started),
      codec::optional("identity", &R::identity));
};

template <>
struct models::codec::Describe<transfer::CheckpointJournalHeader> {
  using R = transfer::CheckpointJournalHeader;
  static constexpr std::string_view name = "Header";
  static constexpr auto fields = std::make_tuple(
      codec::required("job_id", &R::job_id), codec::required("peer_id", &R::peer_id),
      codec::required("source_name", &R::source_name),
      codec::required("total_files", &R::total_files),
      codec::required("total_bytes", &R::total_bytes),
      codec::required("receive_root", &R::receive_root),
      codec::optional("completed_at", &R::completed_at),
      codec::optional("manifest_digest", &R::manifest_digest),
      codec::defaulted("journal_lost", &R::journal_lost));
};

template <>
struct models::codec::Describe<transfer::CheckpointJournalEntry> {
  using R = transfer::CheckpointJournalEntry;
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields =
      std::make_tuple(codec::required("path", &R::path), codec::required("entry", &R::entry));
};

template <>
struct models::codec::DescribeLines<transfer::CheckpointJournalRecord> {
  static constexpr std::string_view name = "CheckpointJournalRecord";
  static constexpr std::string_view tag = "record";
  static constexpr std::array<std::string_view, 2> kinds{"header", "entry"};
};

}  // namespace halcyonbay
