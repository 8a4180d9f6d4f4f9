#pragma once

// How this device works with one paired device, set inside a larger change of the persisted
// state: approving a connection's receiving folder stores the folder and the settings that name
// it in one step (KeelwayState::configure_peer is this step on its own).

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "models/policies.hpp"
#include "state/persisted_state.hpp"

namespace halcyonbay::state {

// Sets the paired device's connection mode, incoming policy, receiving folder (none, empty or
// "default" for the receive folder; else a stored folder that is enabled and allows the device)
// and folder access, under its caller's write lock of `state`. Changes nothing when it fails.
Status configure_peer_in(PersistedState& state, std::string_view device_id,
                         models::ConnectionMode mode, models::IncomingPolicy policy,
                         std::optional<std::string> receive_destination_id,
                         bool allow_folder_access);

}  // namespace halcyonbay::state
