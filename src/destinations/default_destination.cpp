/*
 * Builds the entry for the built-in destination afresh on each call from two constants and the
 * caller's values; it reads no state, so a caller that wants a stored folder's name or pause
 * switch in it, as visible_to_peer does, overwrites those fields afterwards.
 */
#include "destinations/default_destination.hpp"

namespace halcyonbay::destinations {

models::ApprovedDestination default_destination(std::vector<std::string> allowed_peer_ids,
                                                bool browse) {
  return models::ApprovedDestination{.id = std::string(DEFAULT_DESTINATION_ID),
                                     .name = std::string(DEFAULT_DESTINATION_NAME),
                                     .enabled = true,
                                     .is_default = true,
                                     .browse_enabled = browse,
                                     .allowed_peer_ids = std::move(allowed_peer_ids)};
}

}  // namespace halcyonbay::destinations
