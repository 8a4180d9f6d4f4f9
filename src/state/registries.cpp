/*
 * Erases expired entries in place from the pending maps it is handed, judged by the caller's
 * `now`.
 */
#include "state/registries.hpp"

namespace halcyonbay::state {

void remove_expired_pairings(std::map<std::string, PendingPairing>& pairings, std::int64_t now) {
  std::erase_if(pairings, [now](const auto& entry) { return entry.second.expires_at < now; });
}

void remove_expired_destination_requests(std::map<std::string, PendingDestinationRequest>& requests,
                                         std::int64_t now) {
  // With `now` at 600, an expiry of 600 is erased here, while a pairing's stays until 601.
  std::erase_if(requests, [now](const auto& entry) { return entry.second.expires_at <= now; });
}

}  // namespace halcyonbay::state
