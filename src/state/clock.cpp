/*
 * Turns clock readings into Unix seconds that are never negative, and sorts schedule statuses into
 * ended and not ended.
 */
#include "state/clock.hpp"

#include "models/scheduled_transfer.hpp"

namespace halcyonbay::state {

std::int64_t unix_seconds(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::int64_t now_unix() {
  return unix_seconds(std::chrono::system_clock::now());
}

// A status outside these four, such as an unknown one or "failed" in lower case, counts as
// unfinished.
bool schedule_is_finished(std::string_view status) {
  namespace s = models::schedule_status;
  return status == s::Failed || status == s::Declined || status == s::Completed ||
         status == s::Cancelled;
}

}  // namespace halcyonbay::state
