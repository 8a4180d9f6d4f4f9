#include "scheduler/mirror_destination.hpp"

#include <algorithm>

#include "common/format.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/schedule_store.hpp"

namespace halcyonbay::scheduler {

namespace {

Error blocked(std::string_view sentence) {
  return fail(format("{}{}", PREFLIGHT_BLOCKED_PREFIX, sentence));
}

}  // namespace

// Until approved destination folders exist on this device, a peer may only use the receive
// folder itself, and only when its connection names no receiving folder of its own.
Result<MirrorDestination> resolve_mirror_destination(
    const state::KeelwayState& state, std::string_view peer_id,
    const std::optional<std::string>& destination_id,
    const std::optional<std::string>& destination_path) {
  const std::string_view id = destination_id ? *destination_id : DEFAULT_DESTINATION_ID;
  return state->persisted.with_read(
      [&](const state::PersistedState& persisted) -> Result<MirrorDestination> {
        auto peer = std::find_if(persisted.peers.begin(), persisted.peers.end(),
                                 [&](const auto& p) { return p.id == peer_id; });
        if (id != DEFAULT_DESTINATION_ID) {
          return blocked("The receiving device has not approved this destination for the sender.");
        }
        if (peer == persisted.peers.end()) return fail("That paired device no longer exists");
        if (peer->receive_destination_id) {
          return blocked(
              "The connection's receiving folder is unavailable. Choose another folder from "
              "Connections.");
        }
        if (destination_path && !destination_path->empty()) {
          return blocked(
              "The selected destination subfolder no longer exists. Choose another destination.");
        }
        return MirrorDestination{persisted.receive_folder, std::string(DEFAULT_DESTINATION_NAME)};
      });
}

}  // namespace halcyonbay::scheduler
