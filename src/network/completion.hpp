#pragma once

// A one-time "it has ended" that one task awaits, set from any thread.

#include <asio/awaitable.hpp>
#include <atomic>
#include <memory>

#include "platform/async/notify.hpp"

namespace halcyonbay::network::detail {

class Completion {
 public:
  void finish() {
    done_.store(true, std::memory_order_release);
    wake_.notify_one();
  }
  bool finished() const { return done_.load(std::memory_order_acquire); }
  // Returns at once when already finished. One waiter at a time.
  asio::awaitable<void> wait() {
    while (!finished())
      co_await wake_.wait();
  }

 private:
  std::atomic<bool> done_{false};
  platform::async::Notify wake_;
};

}  // namespace halcyonbay::network::detail
