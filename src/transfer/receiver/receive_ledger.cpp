/*
 * Builds what the user can look up after a receive ended: a log made from the checkpoint's
 * entries, and a history record made from the start message and the caller's counters. The two are
 * tied by one sentence: what write_receive_ledger returns about a log that is not whole can be
 * passed to cancelled_receive_record, so on a cancel the log has to be written first. The record
 * functions only fill and return a struct; storing it is left to the caller.
 */
#include "transfer/receiver/receive_ledger.hpp"

#include <algorithm>
#include <vector>

#include "common/format.hpp"
#include "common/version.hpp"
#include "ledger/writer.hpp"
#include "models/transfer_record.hpp"
#include "platform/crypto/uuid.hpp"
#include "state/clock.hpp"
#include "state/keelway_state.hpp"
#include "transfer/receiver/received_renames.hpp"
#include "transfer/shared/human_bytes.hpp"
#include "transfer/shared/progress.hpp"

namespace halcyonbay::transfer {

namespace {

// `completed` is tested first, so `reused` counts only for a completed entry: reused but not
// completed still gives Incomplete.
std::string_view entry_outcome(const ReceiveCheckpointEntry& entry) {
  if (!entry.completed) return ledger::outcome::Incomplete;
  return entry.reused ? ledger::outcome::AlreadyIdentical : ledger::outcome::Transferred;
}

}  // namespace

std::optional<std::string> write_receive_ledger(
    const state::KeelwayState& state, const models::TransferStart& start,
    const models::PairedDevice& peer, const std::filesystem::path& receive_root,
    const ReceiveCheckpoint& checkpoint,
    const std::unordered_map<std::string, std::string>& rename_lookup, std::string_view outcome,
    bool verified, platform::async::WorkProgress* steps, const platform::fs::FileSync& sync) {
  ledger::LedgerHeader header;
  header.job_id = start.job_id;
  header.direction = std::string(models::transfer_direction::Received);
  header.source_name = start.source_name;
  header.peer_name = peer.display_name;
  header.started_at = state::now_unix();
  header.planned_files = start.total_files;
  header.planned_bytes = start.total_bytes;
  header.root = checkpoint_text(receive_root);
  header.app_version = std::string(version());
  auto writer = ledger::LedgerWriter::open_with(state, std::move(header), true);
  // Set before the first entry is recorded. An empty function tests false and leaves the writer's
  // own way of syncing in place.
  if (sync) writer.sync_with(sync);

  // Pointers into the checkpoint spare a copy of every entry, so the checkpoint must not change
  // until the loop below is done.
  std::vector<const std::pair<const std::string, ReceiveCheckpointEntry>*> sorted;
  sorted.reserve(checkpoint.entries.size());
  for (const auto& item : checkpoint.entries)
    sorted.push_back(&item);
  // Plain byte order, not a folder-aware one: "a.txt" comes before "a/b.txt" because '.' (0x2E) is
  // below '/' (0x2F), and "B" comes before "a".
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });

  for (const auto* item : sorted) {
    const auto& [relative, entry] = *item;
    ledger::LedgerEntry line{};
    line.path = relative;
    line.size = entry.size;
    line.sha256 = entry.sha256;
    line.outcome = std::string(entry_outcome(entry));
    if (!entry.final_path.empty()) line.local_path = entry.final_path;
    // Looked up by the path the entry has here; the value is the name it had before. With "b.txt"
    // mapped to "a.txt", the line has path "b.txt" and original_path "a.txt". An entry without a
    // rename leaves the field unset.
    if (auto source = rename_lookup.find(relative); source != rename_lookup.end()) {
      line.original_path = source->second;
    }
    // The moment the line is written, not the moment the file arrived.
    line.at = state::now_unix();
    writer.record(std::move(line));
    // Counted after the record call returns, so a write that hangs leaves the count standing
    // still. Three entries make three steps, whatever their outcomes.
    if (steps != nullptr) steps->step();
  }
  // Finishing uses the writer up, so no entry can be recorded after this.
  return std::move(writer).finish(outcome, verified).sentence();
}

models::TransferRecord received_record(const models::TransferStart& start,
                                       const models::PairedDevice& peer,
                                       const std::filesystem::path& receive_root,
                                       std::uint64_t bytes_done, std::uint64_t files_done,
                                       std::string_view outcome, std::string detail) {
  models::TransferRecord record;
  if (auto id = platform::crypto::new_uuid_v4()) record.record_id = std::move(*id);
  record.job_id = start.job_id;
  record.direction = std::string(models::transfer_direction::Received);
  record.source_name = start.source_name;
  record.peer_name = peer.display_name;
  record.peer_id = peer.id;
  record.local_path = checkpoint_text(receive_root);
  record.bytes_transferred = bytes_done;
  record.files_transferred = files_done;
  record.planned_bytes = start.total_bytes;
  record.planned_files = start.total_files;
  record.outcome = std::string(outcome);
  record.detail = std::move(detail);
  record.finished_at = state::now_unix();
  record.scheduled = start.scheduled;
  record_renames(record, start.renames);
  return record;
}

// Touches no file itself: the sentence below states the removal of the incomplete file as done, so
// the caller must have seen to that before.
models::TransferRecord cancelled_receive_record(const state::KeelwayState& state, EventSink& events,
                                                const models::TransferStart& start,
                                                const models::PairedDevice& peer,
                                                const std::filesystem::path& receive_root,
                                                std::uint64_t bytes_done, std::uint64_t files_done,
                                                const std::optional<std::string>& log_missing) {
  std::string detail = format(
      "Cancelled after receiving {} of {} and verifying {} of {} files. Completed files were kept; "
      "the incomplete file was removed.",
      human_bytes(bytes_done), human_bytes(start.total_bytes), files_done, start.total_files);
  // Joined before the event and the record are made, so both tell the same.
  if (log_missing) detail = format("{} · {}", detail, *log_missing);

  const ProgressLabels labels{start.job_id, std::string(models::transfer_direction::Received),
                              start.source_name, peer.display_name};
  emit_progress(events, state->power_manager.get(), labels,
                ProgressStatus{"Cancelled", "Cancelled", bytes_done, start.total_bytes, files_done,
                               start.total_files, detail});

  // `detail` is moved only here, after the progress event has read it.
  return received_record(start, peer, receive_root, bytes_done, files_done,
                         models::transfer_outcome::Cancelled, std::move(detail));
}

}  // namespace halcyonbay::transfer
