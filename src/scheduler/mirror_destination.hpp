#pragma once

// Where a paired device's announced or started transfer lands on this device: the approved
// destination it names ("default" when none) and the subfolder below it, resolved with that
// device's access rules. A refusal carries its class (blocked or retryable) in its text.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::scheduler {

struct MirrorDestination {
  std::string folder;  // the local folder, as text
  std::string name;    // as shown to the user
};

Result<MirrorDestination> resolve_mirror_destination(
    const state::KeelwayState& state, std::string_view peer_id,
    const std::optional<std::string>& destination_id,
    const std::optional<std::string>& destination_path);

}  // namespace halcyonbay::scheduler
