/*
 * Answers the page's questions about the application, its network and its identity by passing them
 * to the shared state, the application handle or the network service. The bodies add no checks of
 * their own.
 */
#include "lib/commands/bodies.hpp"
#include "network/sharing_session.hpp"

namespace halcyonbay::lib::commands {

Result<std::string> get_app_version(const CommandContext& context) {
  return context.app->version();
}

Result<safety::NetworkStatus> get_network_status(const CommandContext& context) {
  return context.state->network_safety.status();
}

Result<std::optional<std::string>> get_identity_error(const CommandContext& context) {
  return context.state.identity_status();
}

Result<Texts> take_startup_notices(const CommandContext& context) {
  return context.state.take_startup_notices();
}

asio::awaitable<Result<safety::NetworkStatus>> set_network_sharing(CommandContext context,
                                                                   bool enabled,
                                                                   std::uint16_t minutes) {
  // The coroutine holds its own copy of the context, so the state and handle passed here stay
  // reachable while the task is awaited.
  auto task = network::set_sharing(context.state, *context.app, enabled, minutes);
  co_return co_await std::move(task);
}

Result<Nothing> set_device_enabled(const CommandContext& context, std::string id, bool enabled) {
  HB_TRY(context.state.set_peer_enabled(id, enabled));
  return Nothing{};
}

}  // namespace halcyonbay::lib::commands
