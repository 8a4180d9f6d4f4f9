#pragma once

// The channel from a browse to its reader: the backend's thread pushes notices, one reader waits
// for them with a time-out. Closing ends the browse; what was pushed before is still delivered.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/dnssd/service.hpp"

namespace halcyonbay::platform::dnssd {

class BrowseEvents {
 public:
  // Any thread. Ignored once the channel is closed.
  void push(BrowseEvent event);
  void close();
  bool closed() const;

  // The next notice, waiting at most `timeout`. Nothing when the time ran out, and at once when
  // the channel is closed and drained.
  std::optional<BrowseEvent> next(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<BrowseEvent> events_;
  bool closed_ = false;
};

}  // namespace halcyonbay::platform::dnssd
