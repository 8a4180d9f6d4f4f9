#pragma once

// Waiting in a test for a state that other threads bring about: bounded far above what the state
// needs, so that a fault that never brings it about fails the test, which then says what it
// awaited, instead of running on to CTest's limit.
//
//   ASSERT_TRUE(test_support::wait_for_state([&] { return began.load(); }))
//       << "awaited: the work to begin";

#include <chrono>
#include <thread>

namespace halcyonbay::test_support {

inline constexpr std::chrono::seconds kStateWait{60};

// True once `reached()` is; false when it is not after `limit`.
template <class Reached>
bool wait_for_state(Reached reached, std::chrono::milliseconds limit = kStateWait) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!reached()) {
    if (std::chrono::steady_clock::now() >= until) return reached();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace halcyonbay::test_support
