#include "approvals/records.hpp"

#include <algorithm>

#include "common/format.hpp"
#include "models/kept_text.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::approvals {

models::TransferRecord declined_record(const models::ScheduledTransfer& entry, std::string detail,
                                       std::int64_t at, std::string record_id) {
  models::TransferRecord record;
  record.record_id = std::move(record_id);
  record.reused = entry.reused;
  record.job_id = entry.id;
  record.direction = std::string(models::transfer_direction::Received);
  record.source_name = entry.source_name;
  record.peer_name = entry.peer_name;
  record.peer_id = entry.peer_id;
  record.local_path = entry.destination;
  record.bytes_transferred = 0;
  record.files_transferred = 0;
  record.planned_bytes = entry.total_bytes;
  record.planned_files = entry.file_count;
  record.outcome = std::string(models::transfer_outcome::Declined);
  record.detail = std::move(detail);
  record.finished_at = at;
  record.scheduled = entry.kind != models::transfer_kind::Queued;
  return record;
}

void store_declined_record(state::PersistedState& persisted, models::TransferRecord record) {
  auto& history = persisted.history;
  const bool known = std::any_of(history.begin(), history.end(), [&](const auto& kept) {
    return kept.job_id == record.job_id &&
           models::received_from(kept, record.peer_id.value_or(""), record.peer_name);
  });
  if (known) return;
  state::keep_history_record(persisted, std::move(record));
}

models::ScheduledTransfer pending_schedule(const models::TransferStart& start,
                                           const models::PairedDevice& sender,
                                           std::string_view destination_name, std::int64_t now) {
  models::ScheduledTransfer mirror;
  mirror.id = start.job_id;
  mirror.direction = std::string(models::schedule_direction::Incoming);
  mirror.kind = std::string(start.scheduled ? models::transfer_kind::Scheduled
                                            : models::transfer_kind::Queued);
  mirror.peer_id = sender.id;
  mirror.peer_name = sender.display_name;
  mirror.destination_name = std::string(destination_name);
  mirror.remote_destination_id = start.destination_id;
  mirror.remote_destination_name = std::string(destination_name);
  mirror.remote_destination_path = start.destination_path;
  mirror.source_name = start.source_name;
  mirror.file_count = start.total_files;
  mirror.total_bytes = start.total_bytes;
  mirror.due_at = now;
  mirror.created_at = now;
  mirror.next_attempt_at = now;
  mirror.status = std::string(models::schedule_status::Waiting);
  mirror.detail = waiting_for_permission(sender.display_name);
  models::keep_texts(mirror);
  return mirror;
}

std::string waiting_for_permission(std::string_view sender_name) {
  return format("Waiting for your permission to receive from {}", sender_name);
}

}  // namespace halcyonbay::approvals
