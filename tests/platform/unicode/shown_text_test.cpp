#include "platform/unicode/shown_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halcyonbay::platform::unicode {
namespace {

TEST(ShownText, WritesEveryCharacterThatDrawsNothingAsAMark) {
  const std::pair<std::string, std::string> cases[] = {
      {"Laptop", "Laptop"},
      {"", ""},
      // Zero-width space, word joiner, soft hyphen, zero-width no-break space.
      {"Lap\u200Btop", "Lap[U+200B]top"},
      {"Lap\u2060top\u00AD", "Lap[U+2060]top[U+00AD]"},
      {"\uFEFFStudio", "[U+FEFF]Studio"},
      // The bidirectional controls among them: an override, an isolate's pop, the Arabic letter
      // mark.
      {"\u202Egpj.exe", "[U+202E]gpj.exe"},
      {"Studio\u2069\u202E", "Studio[U+2069][U+202E]"},
      {"a\u061Cb", "a[U+061C]b"},
      // Beyond the basic plane: a tag character.
      {"flag\U000E0067", "flag[U+E0067]"},
      // Visible characters stay, whatever their script or width.
      {"caf\u00E9 \u05E9\u05DC\u05D5\u05DD \u6771\u4EAC \U0001F600",
       "caf\u00E9 \u05E9\u05DC\u05D5\u05DD \u6771\u4EAC \U0001F600"},
  };
  for (const auto& [text, shown] : cases)
    EXPECT_EQ(shown_text(text), shown) << shown;
}

TEST(ShownText, MakesInvalidInputValidFirst) {
  EXPECT_EQ(shown_text("Desk\xFF\u200B"), "Desk\uFFFD[U+200B]");
}

}  // namespace
}  // namespace halcyonbay::platform::unicode
