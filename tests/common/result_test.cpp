/*
 * Checks that a Result holds either a value or an error sentence and that errors pass through to
 * the caller.
 */
#include "common/result.hpp"

#include <gtest/gtest.h>

namespace halcyonbay {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return fail("Odd numbers cannot be halved.");
  return n / 2;
}

// For 6 the first call gives 3; half(3) then fails and HB_TRY returns its error from here.
Status halve_twice(int n) {
  auto once = half(n);
  if (!once) return once.take_error();
  HB_TRY(half(*once));
  return {};
}

TEST(Result, CarriesValueOrSentence) {
  EXPECT_EQ(*half(8), 4);
  EXPECT_EQ(half(3).error().message, "Odd numbers cannot be halved.");
  EXPECT_TRUE(halve_twice(8).ok());
  EXPECT_EQ(halve_twice(6).error().message, "Odd numbers cannot be halved.");
}

}  // namespace
}  // namespace halcyonbay
