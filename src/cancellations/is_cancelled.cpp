#include <algorithm>

#include "cancellations/incoming.hpp"

namespace halcyonbay::cancellations {

bool is_cancelled(const state::PersistedState& persisted, std::string_view peer_id,
                  std::string_view job_id) {
  if (persisted.incoming_cancellations.contains(peer_id, job_id)) return true;
  const auto& requests = persisted.incoming_transfer_requests;
  if (std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
        return request.peer_id == peer_id && request.job_id == job_id &&
               request.status == models::request_status::Declined;
      })) {
    return false;
  }
  return std::any_of(persisted.schedules.begin(), persisted.schedules.end(), [&](const auto& e) {
    return e.direction == models::schedule_direction::Incoming && e.peer_id == peer_id &&
           e.id == job_id && e.status == models::schedule_status::Cancelled;
  });
}

}  // namespace halcyonbay::cancellations
