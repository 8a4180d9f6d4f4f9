/*
 * Checks random bytes, bounded random integers and version 4 UUIDs. Their values cannot be
 * predicted, so the tests assert properties instead: bounds, fixed bits, text layout, and the
 * absence of repeats whose chance is negligible.
 */
#include "platform/crypto/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

#include "platform/crypto/uuid.hpp"

namespace halcyonbay::platform::crypto {
namespace {

TEST(Random, FillsBuffersOfAnySize) {
  EXPECT_TRUE(fill_random({}).ok());
  std::vector<std::uint8_t> first(4096), second(4096);
  ASSERT_TRUE(fill_random(first).ok());
  ASSERT_TRUE(fill_random(second).ok());
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](std::uint8_t b) { return b != 0; }));
}

TEST(Random, UniformStaysInsideItsInclusiveBoundsAndReachesBoth) {
  struct Case {
    std::uint64_t lo, hi;
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The cases cover a single value, small and large ranges, and the top of the type, where
  // computing hi + 1 would wrap to zero.
  for (Case c : {Case{5, 5}, Case{0, 1}, Case{10, 20}, Case{0, 999'999}, Case{kMax - 2, kMax}}) {
    std::set<std::uint64_t> seen;
    // In 10..20 a uniform draw misses a given end with chance 10/11, so 3000 misses in a row are
    // practically impossible and the check below does not flicker.
    for (int i = 0; i < 3000; ++i) {
      auto value = random_uniform(c.lo, c.hi);
      ASSERT_TRUE(value.ok());
      ASSERT_GE(*value, c.lo);
      ASSERT_LE(*value, c.hi);
      seen.insert(*value);
    }
    // Small ranges must reach both ends within the draws; large ones only stay inside.
    if (c.hi - c.lo < 16) {
      EXPECT_TRUE(seen.count(c.lo)) << c.lo << ".." << c.hi;
      EXPECT_TRUE(seen.count(c.hi)) << c.lo << ".." << c.hi;
    }
  }
  // The full range has 2^64 values, so a count computed as hi - lo + 1 wraps to 0 in 64 bits. This
  // request must still succeed.
  EXPECT_TRUE(random_uniform(0, kMax).ok());
}

TEST(Random, UniformRefusesAnEmptyRange) {
  auto value = random_uniform(7, 3);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message, "The lower bound of a random number is above its upper bound.");
}

TEST(Uuid, IsVersionFourWithTheRfcVariantInBothForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto uuid = Uuid::random();
    ASSERT_TRUE(uuid.ok());
    // The version is the high half of byte 6. The variant is the top two bits of byte 8, binary
    // 10, which limits that hex digit to 8, 9, a or b.
    EXPECT_EQ(uuid->bytes[6] >> 4, 4);
    EXPECT_EQ(uuid->bytes[8] >> 6, 0b10);

    std::string text = uuid->hyphenated();
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        EXPECT_EQ(text[at], '-') << text;
      } else {
        // The cast matters because the cctype functions are undefined for negative char values.
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[at])) &&
                    !std::isupper(static_cast<unsigned char>(text[at])))
            << text;
      }
    }
    // Byte 6 starts at hex digit 12, and two hyphens before it make that index 14. Byte 8 starts
    // at digit 16, and three hyphens make it 19.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;

    std::string simple = uuid->simple();
    std::string without_hyphens = text;
    std::erase(without_hyphens, '-');
    EXPECT_EQ(simple, without_hyphens);
    seen.insert(simple);
  }
  EXPECT_EQ(seen.size(), 200u);
  auto shorthand = new_uuid_v4();
  ASSERT_TRUE(shorthand.ok());
  EXPECT_EQ(shorthand->size(), 36u);
}

}  // namespace
}  // namespace halcyonbay::platform::crypto
