/*
 * Builds the history record for one schedule entry: names and planned totals come from the entry,
 * while outcome, actual counts and end time come from the caller, who also gets the record back to
 * store.
 */
#include "platform/crypto/uuid.hpp"
#include "scheduler/schedule_store.hpp"

namespace halcyonbay::scheduler {

models::TransferRecord history_for(const models::ScheduledTransfer& entry, std::string_view outcome,
                                   std::string detail, std::uint64_t bytes, std::uint64_t files,
                                   std::int64_t finished_at, std::string job_id) {
  models::TransferRecord record;
  // Without a random source the id stays empty, and add_history gives it one.
  if (auto id = platform::crypto::new_uuid_v4()) record.record_id = std::move(*id);
  record.reused = entry.reused;
  record.job_id = std::move(job_id);
  // The peer id alone picks the direction; entry.direction is not read. Of several source paths
  // only the first is kept.
  if (entry.peer_id) {
    record.direction = std::string(models::transfer_direction::Sent);
    if (!entry.paths.empty()) record.local_path = entry.paths.front();
  } else {
    record.direction = std::string(models::transfer_direction::Local);
    record.local_path = entry.destination;
  }
  record.source_name = entry.source_name;
  record.peer_name = entry.destination_name;
  record.bytes_transferred = bytes;
  record.files_transferred = files;
  // Planned totals stand beside the actual ones, so a run that ended after 3 of 10 files shows
  // both numbers.
  record.planned_bytes = entry.total_bytes;
  record.planned_files = entry.file_count;
  record.outcome = std::string(outcome);
  record.detail = std::move(detail);
  record.finished_at = finished_at;
  record.scheduled = entry.kind != models::transfer_kind::Queued;
  return record;
}

}  // namespace halcyonbay::scheduler
