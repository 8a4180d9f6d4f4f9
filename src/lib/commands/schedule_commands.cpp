#include "lib/commands/bodies.hpp"
#include "scheduler/schedule_store.hpp"

namespace halcyonbay::lib::commands {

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

Result<Nothing> cancel_scheduled_transfer(const CommandContext& context, std::string id) {
  HB_TRY(scheduler::cancel(*context.app, context.state, id));
  return Nothing{};
}

}  // namespace halcyonbay::lib::commands
