/*
 * Checks that text and integer arguments fill the braces from left to right, and that a
 * placeholder without an argument stays as written, so "{} and {}" with one argument gives "one
 * and {}".
 */
#include "common/format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace halcyonbay {
namespace {

TEST(Format, FillsPlaceholdersInOrder) {
  EXPECT_EQ(format("missing field `{}`", "job_id"), "missing field `job_id`");
  EXPECT_EQ(format("{} at line {} column {}", std::string("EOF"), 1, std::uint64_t{18}),
            "EOF at line 1 column 18");
  EXPECT_EQ(format("{}:{}", std::string_view("10.0.0.2"), std::uint16_t{4242}), "10.0.0.2:4242");
  EXPECT_EQ(format("{}", std::int64_t{-5}), "-5");
  EXPECT_EQ(format("no placeholders"), "no placeholders");
  EXPECT_EQ(format("{} and {}", "one"), "one and {}");
}

}  // namespace
}  // namespace halcyonbay
