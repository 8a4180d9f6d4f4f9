/*
 * Answers questions about this device and the devices it knows, and changes its identity, its
 * pairings and their connection settings. Reads copy values out of the shared state inside
 * with_read callbacks, so an answer holds no reference into guarded data. Resetting the identity
 * or forgetting a device is followed by settling the held sends, which has to see the state after
 * the change. Saving a connection finishes what choose_connection_receive_folder began, using the
 * folder choice kept in the state.
 */
#include "approvals/approvals.hpp"
#include "common/format.hpp"
#include "destinations/approved_destinations.hpp"
#include "lib/commands/bodies.hpp"
#include "models/event_payloads.hpp"
#include "network/discovery_addresses.hpp"
#include "network/peer_presence.hpp"
#include "scheduler/run_loop.hpp"
#include "state/peer_settings.hpp"

namespace halcyonbay::lib::commands {
namespace {

Result<std::uint16_t> listen_port(const CommandContext& context) {
  return context.state->listen_port.with_read([](std::uint16_t port) { return port; });
}

// The emit result is dropped because the change is already made by then, and a lost notice must
// not turn it into an error. The payload is "null", so a listener has to read the lists again.
void devices_changed(const CommandContext& context) {
  (void)context.app->emit(models::event_name::DevicesChanged, "null");
}

}  // namespace

Result<models::DeviceInfo> get_device_info(const CommandContext& context) {
  // Read before the identity callback starts, so that one guarded value is not read from inside
  // the callback of another.
  auto port = listen_port(context);
  if (!port) return port.take_error();
  // As stored: the page shows this device even while its key is unusable.
  return context.state->identity.with_read(
      [&](const state::LocalIdentity& identity) { return identity.info(*port); });
}

Result<models::DeviceInfo> reset_device_identity(const CommandContext& context,
                                                 std::string confirmation) {
  // Nothing below runs unless the reset accepted the confirmation and succeeded.
  auto identity = context.state.reset_identity(confirmation);
  if (!identity) return identity.take_error();
  // The sends set aside while paused went with the schedules.
  scheduler::settle_held_sends(*context.app, context.state);
  auto port = listen_port(context);
  if (!port) return port.take_error();
  devices_changed(context);
  // Uses the identity the reset handed back, not a second read of the state.
  return identity->info(*port);
}

Result<std::vector<std::string>> get_local_addresses(const CommandContext& context) {
  auto port = listen_port(context);
  if (!port) return port.take_error();
  std::vector<std::string> addresses;
  // Interfaces that cannot be listed give an empty list, not an error.
  if (auto listed = network::local_addresses()) {
    for (const auto& address : *listed)
      addresses.push_back(format("{}:{}", address.to_string(), *port));
  }
  return addresses;
}

Result<std::vector<models::DiscoveredDevice>> get_discovered_devices(
    const CommandContext& context) {
  return context.state->discovered_devices.with_read([](const auto& devices) {
    // Filled inside the callback, as the references to the map's entries are good only there. The
    // keys are left out.
    std::vector<models::DiscoveredDevice> listed;
    listed.reserve(devices.size());
    for (const auto& [id, device] : devices)
      listed.push_back(device);
    return listed;
  });
}

Result<std::vector<std::string>> get_connected_devices(const CommandContext& context) {
  auto connected = network::connected_devices(context.state);
  return std::vector<std::string>(connected.begin(), connected.end());
}

Result<std::vector<models::PairedDevice>> get_paired_devices(const CommandContext& context) {
  return context.state->persisted.with_read(
      [](const state::PersistedState& persisted) { return persisted.peers; });
}

Result<Nothing> forget_device(const CommandContext& context, std::string id) {
  HB_TRY(context.state.remove_peer(id));
  scheduler::settle_held_sends(*context.app, context.state);
  return Nothing{};
}

Result<Nothing> set_device_incoming_policy(const CommandContext& context, std::string id,
                                           models::IncomingPolicy policy) {
  HB_TRY(approvals::set_policy(context.state, *context.app, id, policy));
  return Nothing{};
}

// The destination id may name a kept folder choice or something else. It counts as a choice only
// if both the device and the choice id match; otherwise it goes to configure_peer as given.
Result<Nothing> configure_device_connection(const CommandContext& context, std::string id,
                                            models::ConnectionMode connection_mode,
                                            models::IncomingPolicy incoming_policy,
                                            std::optional<std::string> receive_destination_id,
                                            bool allow_folder_access) {
  // A receiving folder chosen in the settings being saved is approved for the device only now, in
  // one step with the settings that name it: both are stored, or neither.
  auto chosen = receive_destination_id
                    ? chosen_connection_folder(context, id, *receive_destination_id)
                    : Result<std::optional<std::filesystem::path>>(std::nullopt);
  if (!chosen) return chosen.take_error();
  if (*chosen && connection_mode == models::ConnectionMode::SendOnly) {
    // The id stood only for the choice, so it must not be stored. With SendOnly and a kept choice,
    // the test below is then false and configure_peer gets no destination.
    receive_destination_id.reset();  // a send-only connection receives into no folder
  }
  if (*chosen && receive_destination_id) {
    auto approved = destinations::add(
        context.state, **chosen, id, false,
        [&](state::PersistedState& persisted, const models::ApprovedDestination& folder) {
          // Stores folder.id, the id of the approved destination, in place of the choice id the
          // page sent.
          return state::configure_peer_in(persisted, id, connection_mode, incoming_policy,
                                          folder.id, allow_folder_access);
        });
    if (!approved) return approved.take_error();
  } else {
    HB_TRY(context.state.configure_peer(id, connection_mode, incoming_policy,
                                        std::move(receive_destination_id), allow_folder_access));
  }
  // Reached only after a successful save, so a failed one keeps the choice and the page can save
  // again with the same id.
  if (*chosen) forget_connection_folder_choice(context);
  devices_changed(context);
  return Nothing{};
}

}  // namespace halcyonbay::lib::commands
