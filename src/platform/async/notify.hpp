#pragma once

// A wake-up signal for one task at a time. A signal with nobody waiting is kept as one stored
// wake-up that the next wait consumes at once; more signals while one is stored merge into it.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "platform/async/detail/waiters.hpp"

namespace halcyonbay::platform::async {

class Notify {
 public:
  Notify();
  // Waiters still parked end with operation_aborted.
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Wakes the longest-waiting task, or stores the wake-up when nobody waits. Any thread.
  void notify_one();

  // Completes when a wake-up is given to this waiter (or one was stored). Cancellable: a
  // cancelled wait throws operation_aborted and takes nothing.
  asio::awaitable<void> wait();

  // Waits for a wake-up for at most `timeout`: true when woken, false when the time ran out.
  // Prefer this to wrapping wait() in a deadline: here the wake-up and the timeout exclude each
  // other, so a signal arriving as time runs out is never consumed and lost.
  asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration timeout);

 private:
  struct State {
    bool stored = false;
  };
  std::shared_ptr<detail::Waiters<State>> waiters_;
};

}  // namespace halcyonbay::platform::async
