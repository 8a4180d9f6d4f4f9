#include "network/session_services.hpp"

namespace halcyonbay::network {

SessionServices SessionServices::standard() {
  SessionServices services;
  services.connections = ConnectionServices::standard();
  // Until discovery is part of the build a session announces nothing.
  services.start_discovery = [](const state::KeelwayState&, EventSink&, std::uint16_t,
                                std::uint64_t) -> Result<DiscoveryHandle> {
    return DiscoveryHandle{};
  };
  services.addresses = platform::host::ipv4_addresses;
  services.power_tick = [](const state::KeelwayState&, bool) {};
  services.pause_incoming_for_safety = [](const state::KeelwayState&, EventSink&) -> Status {
    return {};
  };
  services.enable = [](safety::NetworkSafety& safety, std::uint16_t minutes) {
    return safety.enable(minutes);
  };
  return services;
}

}  // namespace halcyonbay::network
