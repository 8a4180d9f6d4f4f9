#pragma once

// Where a transfer records the data it found already present at the destination: the reuse
// totals of its schedule entry, which the history record takes over when it has none of its own.

#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "models/manifest.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::transfer {

// Sets the reuse totals of one schedule entry under the state's write lock, without saving: the
// value reaches the state file with the next save. With `incoming_peer` the entry is that peer's
// incoming mirror of the job; without, it is this device's own entry (never a mirror, so no id a
// peer chose can stand for it). No such entry: nothing changes. Fails only with "State lock
// poisoned".
Status save_reuse(const state::KeelwayState& state, std::string_view job_id,
                  models::ReuseStats reuse,
                  std::optional<std::string_view> incoming_peer = std::nullopt);

}  // namespace halcyonbay::transfer
