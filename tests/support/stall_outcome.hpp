#pragma once
// What a wait on blocking work ended with, in the stall tests' two cases: work that kept stepping
// returns its 7; work stuck in one call ends the wait with the disk sentence. Either is then let
// go: moving work given up too early would otherwise wait for a step nobody allows any more, and
// the runtime's end would wait for it until CTest's limit instead of the test failing at once.

#include <gtest/gtest.h>

#include <chrono>

#include "common/result.hpp"
#include "support/gate.hpp"

namespace halcyonbay::test_support {

inline void expect_stall_outcome(const Result<int>& result, bool moves, Gate& gate) {
  gate.open();
  if (moves) {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, 7);
    return;
  }
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message.rfind("The disk has not answered for ", 0), 0u)
      << result.error().message;
  ASSERT_TRUE(gate.wait_passed(std::chrono::seconds(60)));
}

}  // namespace halcyonbay::test_support
