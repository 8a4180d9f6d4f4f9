#pragma once

// Which paired devices are online. Discovery finds devices only where a DNS-SD daemon runs; a
// device that proved itself on a connection, either way, is online too, while that connection
// lasts and for a moment after it ends. Each authenticated connection holds a PresenceLease for
// its life.

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "state/keelway_state.hpp"

namespace halcyonbay::network {

// How long a device counts as online after its last authenticated connection ended: long enough
// to bridge the pause between a sender's retries and the gaps between a transfer's connections.
inline constexpr std::chrono::seconds CONNECTED_MOMENT{60};

class PresenceLease;

// `device_id` has authenticated on a connection. A poisoned registry gives a lease that counts
// nothing.
PresenceLease hold_presence(const state::KeelwayState& state, std::string device_id);

// Counts one device as connected until it ends (or is moved from). Ending it after the session
// that made it has forgotten its registry changes nothing.
class PresenceLease {
 public:
  PresenceLease() = default;
  PresenceLease(PresenceLease&& other) noexcept;
  PresenceLease& operator=(PresenceLease&& other) noexcept;
  PresenceLease(const PresenceLease&) = delete;
  PresenceLease& operator=(const PresenceLease&) = delete;
  ~PresenceLease();

 private:
  friend PresenceLease hold_presence(const state::KeelwayState&, std::string);
  void end();

  std::weak_ptr<state::KeelwayStateInner> state_;
  std::string device_id_;
  std::uint64_t id_ = 0;
};

// The devices with an authenticated connection now, or one that ended at most CONNECTED_MOMENT
// before `now`. Empty when the registry's lock is poisoned.
std::set<std::string> connected_devices(
    const state::KeelwayState& state,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Whether discovery found the device in this sharing session.
bool is_discovered(const state::KeelwayState& state, std::string_view device_id);

// Found by discovery, or connected now or a moment ago: what every view calls online.
bool is_online(const state::KeelwayState& state, std::string_view device_id);

// Forgets every device's presence, as the end of a sharing session does with discovered devices.
void forget_presence(const state::KeelwayState& state);

}  // namespace halcyonbay::network
