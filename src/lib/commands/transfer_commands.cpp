/*
 * Starts transfers, inspects chosen paths, clears the history and handles incoming requests, each
 * by calling the part of the program that owns the work. Copying is awaited, while the rest call
 * straight through. Inspecting is the one command here that adds a step of its own: it also
 * updates the approved source selection.
 */
#include "approvals/approvals.hpp"
#include "lib/commands/bodies.hpp"
#include "transfer/local_copy/local_copy.hpp"
#include "transfer/sender/queued_send.hpp"
#include "transfer/shared/selection_summary.hpp"

namespace halcyonbay::lib::commands {

// A coroutine by signature, but it awaits nothing: the result of the transfer layer's call is
// returned directly.
asio::awaitable<Result<models::TransferResult>> send_paths(
    CommandContext context, std::string peer_id, std::vector<std::string> paths,
    std::optional<models::ConflictPolicy> conflict_policy,
    std::optional<std::string> destination_id, std::optional<std::string> destination_name,
    std::optional<std::string> destination_path) {
  // The conflict policy stays optional here and no default is chosen, unlike in
  // create_scheduled_transfer.
  transfer::QueuedSend request{std::move(peer_id),
                               std::move(paths),
                               conflict_policy,
                               std::move(destination_id),
                               std::move(destination_name),
                               std::move(destination_path)};
  co_return transfer::send_paths(*context.app, context.state, std::move(request));
}

asio::awaitable<Result<models::TransferResult>> copy_paths_locally(
    CommandContext context, std::vector<std::string> paths, std::string destination,
    std::optional<models::ConflictPolicy> conflict_policy, std::optional<bool> verify_destination) {
  // The task gets references to the runtime and the app, and the context stays in this frame until
  // the task has finished.
  auto task =
      transfer::copy_paths_locally(*context.runtime, *context.app, context.state, std::move(paths),
                                   std::move(destination), conflict_policy, verify_destination);
  co_return co_await std::move(task);
}

Result<models::SelectionSummary> inspect_paths(const CommandContext& context,
                                               std::vector<std::string> paths) {
  auto summary = transfer::inspect_paths(paths);
  // A failed inspection returns before the selection is touched, so the earlier selection stays in
  // place.
  if (!summary) return summary;
  // The page shows the source once this succeeds; so does the selection the backend opens.
  HB_TRY(adopt_inspected_sources(context, paths));
  return summary;
}

Result<ledger::ClearHistoryResult> clear_transfer_history(const CommandContext& context) {
  return ledger::clear_history(context.state);
}

Result<std::vector<models::IncomingTransferRequest>> get_pending_incoming_transfers(
    const CommandContext& context) {
  return approvals::list(context.state);
}

Result<Nothing> respond_to_incoming_transfer(const CommandContext& context, std::string request_id,
                                             std::string action) {
  // The action is passed on as text without a check here, so an error for it has to come from the
  // approvals code.
  HB_TRY(approvals::respond(context.state, *context.app, request_id, action));
  return Nothing{};
}

}  // namespace halcyonbay::lib::commands
