#pragma once

// Cancellation receipts on the receiving side: a paired sender tells this device that it
// cancelled a job, and from then on that job is never received here again.

#include <string_view>

#include "state/persisted_state.hpp"

namespace halcyonbay::cancellations {

// Whether the sender `peer_id` cancelled `job_id`, read under the caller's lock: a recorded
// receipt says yes; a request of that job this device declined says no; otherwise yes when the
// sender's mirror of the job is "Cancelled".
bool is_cancelled(const state::PersistedState& persisted, std::string_view peer_id,
                  std::string_view job_id);

}  // namespace halcyonbay::cancellations
