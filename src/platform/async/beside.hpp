#pragma once

// Two pieces of blocking work side by side: one on the runtime's blocking pool, one on the calling
// thread, which is itself a blocking-pool thread or any other thread that may block.

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/async/runtime.hpp"

namespace halcyonbay::platform::async {

// Runs `side` on the blocking pool while this thread runs `here`, and returns once both have
// finished (rethrowing what `here` threw). `side` must not throw. When no pool thread has taken
// `side` by the time `here` is done, this thread runs it itself: waiting for a pool that is busy
// with callers like this one would never end.
template <class Side, class Here>
void run_beside(Runtime& runtime, Side side, Here here) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool claimed = false;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  // Claims `side` for the thread that calls it; false when another thread has it.
  auto claim = [](Shared& state) {
    std::lock_guard lock(state.mutex);
    return !std::exchange(state.claimed, true);
  };
  // The pool's copy refers to `side` only once it has claimed it, and this function does not
  // return before a claimed `side` is done.
  runtime.post_blocking([shared, claim, &side] {
    if (!claim(*shared)) return;
    side();
    {
      std::lock_guard lock(shared->mutex);
      shared->done = true;
    }
    shared->done_changed.notify_one();
  });
  auto join = [&] {
    if (claim(*shared)) {
      side();
      return;
    }
    std::unique_lock lock(shared->mutex);
    shared->done_changed.wait(lock, [&] { return shared->done; });
  };
  try {
    here();
  } catch (...) {
    join();
    throw;
  }
  join();
}

}  // namespace halcyonbay::platform::async
