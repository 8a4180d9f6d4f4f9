#include "lib/commands/bodies.hpp"
#include "transfer/local_copy.hpp"
#include "transfer/selection_summary.hpp"

namespace halcyonbay::lib::commands {

asio::awaitable<Result<models::TransferResult>> copy_paths_locally(
    CommandContext context, std::vector<std::string> paths, std::string destination,
    std::optional<models::ConflictPolicy> conflict_policy, std::optional<bool> verify_destination) {
  auto task =
      transfer::copy_paths_locally(*context.runtime, *context.app, context.state, std::move(paths),
                                   std::move(destination), conflict_policy, verify_destination);
  co_return co_await std::move(task);
}

Result<models::SelectionSummary> inspect_paths(const CommandContext&,
                                               std::vector<std::string> paths) {
  return transfer::inspect_paths(paths);
}

Result<ledger::ClearHistoryResult> clear_transfer_history(const CommandContext& context) {
  return ledger::clear_history(context.state);
}

}  // namespace halcyonbay::lib::commands
