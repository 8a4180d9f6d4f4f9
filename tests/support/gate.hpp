#pragma once

// Stands in for a blocking call that takes as long as it likes (a DNS server that stays silent, a
// daemon that does not answer): a double waits at the gate until the test opens it. Held by
// shared pointer, so a double that outlives the test's interest still finds it.
//
//   auto gate = std::make_shared<test_support::Gate>();
//   auto slow = [gate] { gate->pass(10s); return 1; };
//   ...
//   gate->open();
//   gate->wait_passed(5s);

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halcyonbay::test_support {

class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

  bool is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
  }

  // Waits until the gate is open, at most `limit`, and counts the pass.
  void pass(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return open_; });
    ++passed_;
    changed_.notify_all();
  }

  // Waits until `count` passes were made, at most `limit`.
  bool wait_passed(std::chrono::milliseconds limit, int count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return passed_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int passed_ = 0;
};

}  // namespace halcyonbay::test_support
