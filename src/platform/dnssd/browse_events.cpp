/*
 * Hands notices from pushing threads to a waiting reader through one mutex-guarded queue, with the
 * closed flag under the same lock.
 */
#include "platform/dnssd/browse_events.hpp"

#include <utility>

namespace halcyonbay::platform::dnssd {

void BrowseEvents::push(BrowseEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

void BrowseEvents::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool BrowseEvents::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::optional<BrowseEvent> BrowseEvents::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Fixed once, so a spurious wake-up cannot stretch the wait: with 100 ms, a wake after 60 leaves
  // 40.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (events_.empty()) {
    if (closed_) return std::nullopt;
    // A notice that arrives just as the time runs out is still returned.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && events_.empty()) {
      return std::nullopt;
    }
  }
  BrowseEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

}  // namespace halcyonbay::platform::dnssd
