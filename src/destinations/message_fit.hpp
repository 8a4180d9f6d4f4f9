#pragma once

// Keeps an answer of the destination protocol within one Noise transport message. A listing or a
// list of destinations that would not fit loses entries from its end (a listing is then marked
// truncated) instead of going unanswered.

#include <cstddef>
#include <vector>

#include "models/destination_messages.hpp"
#include "platform/noise/transport.hpp"

namespace halcyonbay::destinations {

inline constexpr std::size_t MAX_ANSWER_BYTES = platform::noise::kMaxPlaintextLen;

// The Children answer for `listing`, shortened until its JSON is at most `limit` bytes.
models::DestinationResponse fit_children(models::DestinationFolderListing listing,
                                         std::size_t limit = MAX_ANSWER_BYTES);

// The Destinations answer for `list`, shortened the same way.
models::DestinationResponse fit_destinations(std::vector<models::ApprovedDestination> list,
                                             std::size_t limit = MAX_ANSWER_BYTES);

}  // namespace halcyonbay::destinations
