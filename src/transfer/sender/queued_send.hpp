#pragma once

// The page's send to a paired device: it only queues. The schedule store checks and appends a
// "Waiting" entry, and the run loop later connects and sends under that entry's id, which is the
// job id the answer carries.

#include <optional>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/command_results.hpp"
#include "models/policies.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::transfer {

struct QueuedSend {
  std::string peer_id;
  std::vector<std::string> paths;
  std::optional<models::ConflictPolicy> conflict_policy;  // none: "keep-both"
  std::optional<std::string> destination_id;              // none: the receiver's "default"
  std::optional<std::string> destination_name;
  std::optional<std::string> destination_path;  // none: the destination's own folder
};

// The queued result: nothing moved yet, and the new entry's sentence as its message. The store's
// refusal is answered as it is.
Result<models::TransferResult> send_paths(EventSink& events, const state::KeelwayState& state,
                                          QueuedSend request);

}  // namespace halcyonbay::transfer
