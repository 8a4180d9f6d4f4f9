/*
 * Chooses where to dial a paired device from two sources, the session's discovered devices and the
 * device's own record, and writes a proven address back to the persisted peers. Discovery is
 * preferred for dialling but does not change the record; promotion does.
 */
#include "network/peer_address.hpp"

#include "state/clock.hpp"

namespace halcyonbay::network {

std::string peer_address(const state::KeelwayState& state, const models::PairedDevice& device) {
  auto discovered =
      state->discovered_devices.with_read([&](const auto& devices) -> std::optional<std::string> {
        auto found = devices.find(device.id);
        if (found == devices.end()) return std::nullopt;
        return found->second.address;
      });
  // The first test covers the lock, the second whether discovery knows the device; if either
  // fails, the stored address is used.
  if (discovered && *discovered) return **discovered;
  return device.address;
}

std::vector<std::string> dial_addresses(const state::KeelwayState& state,
                                        const models::PairedDevice& device) {
  std::vector<std::string> addresses{peer_address(state, device)};
  // With nothing discovered the front entry is the stored address itself, so the list keeps one
  // entry.
  if (addresses.front() != device.address) addresses.push_back(device.address);
  return addresses;
}

Status promote_peer_address(const state::KeelwayState& state, std::string_view device_id,
                            std::string_view address) {
  auto changed = state->persisted.with_write([&](state::PersistedState& persisted) {
    for (auto& peer : persisted.peers) {
      if (peer.id != device_id) continue;
      // Compared before the assignment below, which would make the two equal and suppress the
      // save.
      const bool moved = peer.address != address;
      peer.address = std::string(address);
      peer.last_seen = state::now_unix();
      return moved;
    }
    return false;
  });
  if (!changed) return changed.take_error();
  if (*changed) return state.persist();
  return {};
}

}  // namespace halcyonbay::network
