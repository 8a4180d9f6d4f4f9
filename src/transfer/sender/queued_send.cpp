/*
 * Moves a send request into the schedule store's form, enqueues it and answers from the stored
 * entry.
 */
#include "transfer/sender/queued_send.hpp"

#include "scheduler/schedule_store.hpp"

namespace halcyonbay::transfer {

Result<models::TransferResult> send_paths(EventSink& events, const state::KeelwayState& state,
                                          QueuedSend request) {
  // The request is taken by value, so its strings and paths move; an unset conflict policy becomes
  // KeepBoth here, while unset destination fields are passed on unset.
  scheduler::NewQueuedSend queued{
      .paths = std::move(request.paths),
      .peer_id = std::move(request.peer_id),
      .conflict_policy = request.conflict_policy.value_or(models::ConflictPolicy::KeepBoth),
      .remote_destination_id = std::move(request.destination_id),
      .remote_destination_name = std::move(request.destination_name),
      .remote_destination_path = std::move(request.destination_path),
  };
  auto entry = scheduler::enqueue(events, state, std::move(queued));
  if (!entry) return entry.take_error();
  return models::queued_transfer_result(entry->id, entry->detail);
}

}  // namespace halcyonbay::transfer
