#pragma once

// Reading the text of "state.json" or of its backup. The record is read by the codec as it
// stands; only a value that the state keeps as a mere hint, one the system can do without (the
// last sharing session's port), never makes the text unreadable: where it is not what it should
// be, whatever number or value it is, it is read as if it were absent. Every other damage still
// makes the text unreadable.

#include <string_view>

#include "common/result.hpp"
#include "state/persisted_state.hpp"

namespace halcyonbay::state {

// The state in `text`; a failure is the codec's message for the text as it stands.
Result<PersistedState> read_state_text(std::string_view text);

}  // namespace halcyonbay::state
