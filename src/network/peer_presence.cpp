/*
 * Tracks authenticated connections per device as a set of open lease ids plus the time the device
 * was last held. Taking a lease adds an id, and ending it removes that id and stamps the time; the
 * queries read both. Leases refer to the state weakly, so one may outlive it.
 */
#include "network/peer_presence.hpp"

#include <utility>

namespace halcyonbay::network {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Zeroing the source's id turns it into an ended lease, so its destructor does not end the
// connection now held here.
PresenceLease::PresenceLease(PresenceLease&& other) noexcept
    : state_(std::move(other.state_)),
      device_id_(std::move(other.device_id_)),
      id_(std::exchange(other.id_, 0)) {}

PresenceLease& PresenceLease::operator=(PresenceLease&& other) noexcept {
  if (this != &other) {
    // The lease held so far must end before it is overwritten; otherwise its id would stay in the
    // open set and keep that device connected.
    end();
    state_ = std::move(other.state_);
    device_id_ = std::move(other.device_id_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

PresenceLease::~PresenceLease() {
  end();
}

void PresenceLease::end() {
  // Zero marks a lease that counts nothing, so the registry must not hand it out as an id.
  if (id_ == 0) return;
  const std::uint64_t id = std::exchange(id_, 0);
  auto inner = state_.lock();
  if (!inner) return;
  (void)inner->presence.with_lock([&](state::PresenceRegistry& registry) {
    auto found = registry.devices.find(device_id_);
    // After the registry was forgotten the device may be back with new leases. Erasing an old id
    // then removes nothing, and returning here keeps the old lease from refreshing the time.
    if (found == registry.devices.end() || found->second.open.erase(id) == 0) return;
    found->second.last_held = Clock::now();
  });
}

PresenceLease hold_presence(const state::KeelwayState& state, std::string device_id) {
  PresenceLease lease;
  auto id = state->presence.with_lock([&](state::PresenceRegistry& registry) {
    // Ids come from one counter for all devices, which forget_presence leaves running, so an old
    // lease cannot match a newer one's id.
    const std::uint64_t id = registry.next_lease++;
    auto& presence = registry.devices[device_id];
    presence.open.insert(id);
    presence.last_held = Clock::now();
    return id;
  });
  if (!id) return lease;
  lease.state_ = state.inner();
  lease.device_id_ = std::move(device_id);
  lease.id_ = *id;
  return lease;
}

std::set<std::string> connected_devices(const state::KeelwayState& state, Clock::time_point now) {
  auto connected = state->presence.with_lock([&](const state::PresenceRegistry& registry) {
    std::set<std::string> ids;
    for (const auto& [id, presence] : registry.devices) {
      // An open lease counts however old its time is. With none open, a device last held 60
      // seconds ago is still connected, and one held 61 seconds ago is not.
      if (!presence.open.empty() || now - presence.last_held <= CONNECTED_MOMENT) ids.insert(id);
    }
    return ids;
  });
  return connected ? std::move(*connected) : std::set<std::string>{};
}

bool is_discovered(const state::KeelwayState& state, std::string_view device_id) {
  auto found = state->discovered_devices.with_read(
      [&](const auto& devices) { return devices.contains(std::string(device_id)); });
  return found && *found;
}

bool is_online(const state::KeelwayState& state, std::string_view device_id) {
  return is_discovered(state, device_id) ||
         connected_devices(state).contains(std::string(device_id));
}

void forget_presence(const state::KeelwayState& state) {
  (void)state->presence.with_lock(
      [](state::PresenceRegistry& registry) { registry.devices.clear(); });
}

}  // namespace halcyonbay::network
