/*
 * Converts files, paths and checkpoints into the values and JSON lines a journal is made of;
 * records are only appended to the caller's buffer here.
 */
#include "transfer/receiver/receive_checkpoint.hpp"

#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/unicode/utf8.hpp"

namespace halcyonbay::transfer {

std::optional<SavedFileIdentity> saved_file_identity(const std::filesystem::path& path) {
  auto metadata = platform::fs::metadata_nofollow(path);
  if (!metadata || !metadata->is_file() || metadata->modified_ns < 0) return std::nullopt;
  return SavedFileIdentity{format("{}:{}", metadata->device, metadata->inode),
                           std::to_string(metadata->modified_ns), metadata->size};
}

void write_journal_record(std::string& buffer, const CheckpointJournalRecord& record) {
  buffer += models::codec::to_json(record);
  buffer += '\n';
}

CheckpointJournalHeader journal_header(const ReceiveCheckpoint& checkpoint) {
  // Filled by position: the order must match the header struct's fields, and two swapped strings
  // would still compile. The entries are left out, having lines of their own.
  return CheckpointJournalHeader{
      checkpoint.job_id,       checkpoint.peer_id,         checkpoint.source_name,
      checkpoint.total_files,  checkpoint.total_bytes,     checkpoint.receive_root,
      checkpoint.completed_at, checkpoint.manifest_digest, checkpoint.journal_lost};
}

std::string checkpoint_text(const std::filesystem::path& path) {
  // Different non-UTF-8 paths can give the same text, so it suits comparison with other checkpoint
  // text.
  return platform::unicode::path_to_utf8_lossy(path.native());
}

}  // namespace halcyonbay::transfer
