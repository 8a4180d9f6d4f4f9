/*
 * Forwards pairing calls to the network layer and fits its results to what commands return.
 * Creating a code, confirming and rejecting finish within the call, while pairing with another
 * device is awaited.
 */
#include "lib/commands/bodies.hpp"
#include "network/pairing.hpp"
#include "network/pairing_code.hpp"
#include "network/pairing_pending.hpp"
#include "scheduler/markers.hpp"

namespace halcyonbay::lib::commands {

Result<models::PairingCode> create_pairing_code(const CommandContext& context) {
  return network::create_pairing_code(context.state);
}

Result<models::PairedDevice> confirm_pairing(const CommandContext& context, std::string pending_id,
                                             std::string sas) {
  return network::confirm_pairing(context.state, *context.app, pending_id, sas);
}

Result<Nothing> reject_pairing(const CommandContext& context, std::string pending_id) {
  // An error returns from here at once; on success there is no value to report, so the answer is
  // Nothing.
  HB_TRY(network::reject_pairing(context.state, pending_id));
  return Nothing{};
}

asio::awaitable<Result<models::PairingResult>> pair_with_device(CommandContext context,
                                                                std::string address,
                                                                std::string code) {
  auto task = network::pair_with(context.state, std::move(address), std::move(code));
  Result<models::PairingResult> result = co_await std::move(task);
  if (result) co_return result;
  // The failure text can carry a scheduler marker, which is removed before display. A success has
  // already returned unchanged above.
  co_return fail(std::string(scheduler::strip_marker_for_display(result.error().message)));
}

}  // namespace halcyonbay::lib::commands
