/*
 * Hands the commands for scheduled transfers to the scheduler, which does the actual work on the
 * shared state. Creating one first gathers the loose arguments into a single request and fills in
 * defaults. The other commands pass an id along, or list what is there, and return the scheduler's
 * error if it reports one.
 */
#include "lib/commands/bodies.hpp"
#include "scheduler/schedule_store.hpp"

namespace halcyonbay::lib::commands {

Result<models::ScheduledTransfer> create_scheduled_transfer(
    const CommandContext& context, std::vector<std::string> paths,
    std::optional<std::string> peer_id, std::optional<std::string> destination, std::int64_t due_at,
    std::optional<models::ConflictPolicy> conflict_policy, std::optional<bool> verify_destination,
    std::optional<std::string> remote_destination_id,
    std::optional<std::string> remote_destination_name,
    std::optional<std::string> remote_destination_path) {
  // Two choices get a default when left out: conflicts use KeepBoth, and the destination is not
  // verified. The peer, the local destination and the three remote fields stay optional, so the
  // scheduler can still see which of them were given.
  scheduler::NewSchedule request{
      .paths = std::move(paths),
      .peer_id = std::move(peer_id),
      .destination = std::move(destination),
      .due_at = due_at,
      .conflict_policy = conflict_policy.value_or(models::ConflictPolicy::KeepBoth),
      .verify_destination = verify_destination.value_or(false),
      .remote_destination_id = std::move(remote_destination_id),
      .remote_destination_name = std::move(remote_destination_name),
      .remote_destination_path = std::move(remote_destination_path),
  };
  // The request is moved and must not be read after this call. The runtime's executor goes along
  // with it.
  return scheduler::create(context.runtime->executor(), *context.app, context.state,
                           std::move(request));
}

Result<std::vector<models::ScheduledTransfer>> get_scheduled_transfers(
    const CommandContext& context) {
  return scheduler::list(context.state);
}

Result<Nothing> retry_transfer_checks(const CommandContext& context, std::string id) {
  HB_TRY(scheduler::retry_checks(*context.app, context.state, id));
  return Nothing{};
}

Result<Nothing> retry_failed_transfer(const CommandContext& context, std::string id) {
  HB_TRY(scheduler::retry_failed(*context.app, context.state, id));
  return Nothing{};
}

Result<Nothing> update_queued_destination(const CommandContext& context, std::string id,
                                          std::string destination_id, std::string destination_name,
                                          std::optional<std::string> destination_path) {
  // A missing destination path is forwarded as missing, not turned into an empty string, so the
  // scheduler can tell the two apart.
  HB_TRY(scheduler::update_remote_destination(
      *context.app, context.state, id, std::move(destination_id), std::move(destination_name),
      std::move(destination_path)));
  return Nothing{};
}

Result<Nothing> cancel_scheduled_transfer(const CommandContext& context, std::string id) {
  HB_TRY(scheduler::cancel(*context.app, context.state, id));
  return Nothing{};
}

}  // namespace halcyonbay::lib::commands
