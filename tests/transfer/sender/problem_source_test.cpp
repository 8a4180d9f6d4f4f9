/*
 * Checks that a file name is cut out of a receiver's error text: it begins after the opening
 * phrase, which may stand mid-text, and ends where ". Rename it" follows. A text with no closed
 * name gives nullopt.
 */
#include "transfer/sender/problem_source.hpp"

#include <gtest/gtest.h>

namespace halcyonbay::transfer {
namespace {

TEST(ProblemSource, FindsTheNameBetweenTheReceiversTwoPhrases) {
  struct Case {
    std::string detail;
    std::optional<std::string> name;
  };
  // In the fifth text a second opening phrase comes before any closing one, so the result is
  // nullopt, not a name that swallows both reports.
  const Case cases[] = {
      {"Windows-incompatible filename: b/x:y.txt. Rename it before sending.", "b/x:y.txt"},
      {"Pre-transfer checks need attention: Windows-incompatible filename: a?.txt. Rename it "
       "before sending.",
       "a?.txt"},
      // A name may hold the phrase's own first part.
      {"Windows-incompatible filename: v1. Final. Rename it before sending.", "v1. Final"},
      // A repeated report: the first name only.
      {"Windows-incompatible filename: a:b. Rename it · Windows-incompatible filename: c:d. Rename "
       "it",
       "a:b"},
      {"Windows-incompatible filename: a:b · Windows-incompatible filename: c:d. Rename it",
       std::nullopt},
      {"Windows-incompatible filename: never closed", std::nullopt},
      {"Not enough free space", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto name = incompatible_name_in(c.detail);
    EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, c.name) << c.detail;
  }
}

}  // namespace
}  // namespace halcyonbay::transfer
