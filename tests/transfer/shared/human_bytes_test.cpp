/*
 * Holds human_bytes and scheduler::format_bytes to one table of expected texts, so that the two
 * cannot come to differ at these counts unnoticed.
 */
#include "transfer/shared/human_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "scheduler/format_bytes.hpp"

namespace halcyonbay::transfer {
namespace {

TEST(HumanBytes, WritesEachRangeOfCounts) {
  constexpr std::uint64_t KB = 1024;
  // Units step by 1024, not 1000: 5 GB and 300 MB is 5 + 300/1024 = 5.29, written as 5.3 GB.
  const struct {
    std::uint64_t count;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 bytes"},
      {1023, "1023 bytes"},
      {KB, "1.0 KB"},
      {1536, "1.5 KB"},
      {KB * KB - 1, "1024.0 KB"},  // rounds up without moving to the next unit
      {KB * KB, "1.0 MB"},
      {5 * KB * KB * KB + 300 * KB * KB, "5.3 GB"},
      {KB * KB * KB * KB, "1.0 TB"},
      {KB * KB * KB * KB * KB, "1024.0 TB"},  // TB is the largest unit
      {UINT64_MAX, "16777216.0 TB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(human_bytes(c.count), c.text) << c.count;
    EXPECT_EQ(scheduler::format_bytes(c.count), c.text) << c.count;
  }
}

}  // namespace
}  // namespace halcyonbay::transfer
