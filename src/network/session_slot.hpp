#pragma once

// The handle of a state's running session task. The sharing state's slot is only its mutex; the
// handle it guards is kept here, one per shared state, and taken and put only while that mutex
// is held.

#include <memory>

#include "network/completion.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::network::detail {

using SessionTaskHandle = std::shared_ptr<Completion>;

// Removes and returns the handle left by the last start, if any.
SessionTaskHandle take_session_task(const state::KeelwayState& state);
void put_session_task(const state::KeelwayState& state, SessionTaskHandle handle);

}  // namespace halcyonbay::network::detail
