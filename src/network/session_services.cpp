/*
 * Fills the table of functions through which a sharing session reaches the real system. Most
 * entries are thin adapters; the one for discovery also turns the outcome of the mDNS start into a
 * handle the session can shut down.
 */
#include "network/session_services.hpp"

#include <memory>

#include "network/mdns.hpp"
#include "scheduler/incoming_mirrors.hpp"
#include "scheduler/schedule_sync.hpp"

namespace halcyonbay::network {

SessionServices SessionServices::standard() {
  SessionServices services;
  services.connections = ConnectionServices::standard();
  services.start_discovery = [](const state::KeelwayState& state, EventSink& events,
                                std::uint16_t port, std::uint64_t generation,
                                asio::any_io_executor background) -> Result<DiscoveryHandle> {
    DiscoveryEnvironment environment = default_discovery_environment();
    environment.on_paired_device_found =
        scheduler::paired_device_found(std::move(background), state, events);
    auto started = start_mdns(state, events, port, generation, std::move(environment));
    if (!started) return started.take_error();
    std::shared_ptr<Discovery> discovery = std::move(started).value();
    // Success without an object means no daemon is there, which is not an error. shut_down stays
    // empty in that handle, and calling an empty std::function throws, so check before calling it.
    if (!discovery) return DiscoveryHandle{.shut_down = {}, .daemon_absent = true};
    // The lambda shares ownership, so the discovery object lives as long as a copy of this
    // function, including during a shutdown that runs past the session's wait.
    return DiscoveryHandle{[discovery] { discovery->shutdown(); }};
  };
  services.addresses = platform::host::ipv4_addresses;
  services.power_tick = [](const state::KeelwayState& state, bool sharing_on) {
    // The state may have no power manager; the tick is then skipped.
    if (state->power_manager) state->power_manager->tick(sharing_on);
  };
  services.pause_incoming_for_safety = [](const state::KeelwayState& state, EventSink& events) {
    return scheduler::pause_incoming_for_safety(events, state);
  };
  services.enable = [](safety::NetworkSafety& safety, std::uint16_t minutes) {
    return safety.enable(minutes);
  };
  return services;
}

}  // namespace halcyonbay::network
