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

// The same table as the page's helper tests.
TEST(ShownText, KeepsWhatAnEmojiDrawsWithAndMarksTheSameCharactersElsewhere) {
  const std::pair<std::string, std::string> cases[] = {
      // A variation selector after a pictograph, for emoji or text presentation.
      {"\u2764\uFE0F", "\u2764\uFE0F"},
      {"\u263A\uFE0E", "\u263A\uFE0E"},
      {"\u00A9\uFE0F", "\u00A9\uFE0F"},
      // Keycaps.
      {"1\uFE0F\u20E3", "1\uFE0F\u20E3"},
      {"#\uFE0F\u20E3", "#\uFE0F\u20E3"},
      {"*\uFE0F\u20E3", "*\uFE0F\u20E3"},
      {"0\uFE0E\u20E3", "0\uFE0E\u20E3"},
      // Joined pictographs: bare, with a variation selector, with a skin tone; a family of four.
      {"\U0001F469\u200D\U0001F4BB", "\U0001F469\u200D\U0001F4BB"},
      {"\U0001F3F3\uFE0F\u200D\U0001F308", "\U0001F3F3\uFE0F\u200D\U0001F308"},
      {"\U0001F3CB\uFE0F\u200D\u2640\uFE0F", "\U0001F3CB\uFE0F\u200D\u2640\uFE0F"},
      {"\U0001F469\U0001F3FD\u200D\U0001F4BB", "\U0001F469\U0001F3FD\u200D\U0001F4BB"},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"},
      // A subdivision flag: tags after the black flag, ended by the cancel tag.
      {"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
       "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"},
      // Emoji in a name keep theirs beside a marked character.
      {"Ana\u200B's \u2764\uFE0F Laptop \U0001F469\u200D\U0001F4BB",
       "Ana[U+200B]'s \u2764\uFE0F Laptop \U0001F469\u200D\U0001F4BB"},
      // The same characters anywhere else: in a word, ...
      {"Lap\uFE0Ftop", "Lap[U+FE0F]top"},
      {"Lap\u200Dtop", "Lap[U+200D]top"},
      // ... a joiner at either end, beside a letter, doubled, after a skin tone on a letter, ...
      {"\u200D\U0001F469", "[U+200D]\U0001F469"},
      {"\U0001F469\u200D", "\U0001F469[U+200D]"},
      {"\U0001F469\u200Da", "\U0001F469[U+200D]a"},
      {"a\u200D\U0001F4BB", "a[U+200D]\U0001F4BB"},
      {"\U0001F469\u200D\u200D\U0001F4BB", "\U0001F469[U+200D][U+200D]\U0001F4BB"},
      {"a\U0001F3FD\u200D\U0001F4BB", "a\U0001F3FD[U+200D]\U0001F4BB"},
      // ... a variation selector doubled, after a skin tone, on a lone digit, on a letter, ...
      {"\u2764\uFE0F\uFE0F", "\u2764\uFE0F[U+FE0F]"},
      {"\U0001F44D\U0001F3FD\uFE0F", "\U0001F44D\U0001F3FD[U+FE0F]"},
      {"1\uFE0F", "1[U+FE0F]"},
      {"a\uFE0F\u20E3", "a[U+FE0F]\u20E3"},
      // ... tags after another pictograph, unended, broken; a cancel tag alone; a tag after a flag.
      {"\U0001F600\U000E0067\U000E007F", "\U0001F600[U+E0067][U+E007F]"},
      {"\U0001F3F4\U000E0067\U000E0062", "\U0001F3F4[U+E0067][U+E0062]"},
      {"\U0001F3F4\U000E0067x\U000E007F", "\U0001F3F4[U+E0067]x[U+E007F]"},
      {"\U0001F3F4\U000E007F", "\U0001F3F4[U+E007F]"},
      {"\U0001F3F4\U000E0067\U000E007F\U000E0067", "\U0001F3F4\U000E0067\U000E007F[U+E0067]"},
  };
  for (const auto& [text, shown] : cases)
    EXPECT_EQ(shown_text(text), shown) << shown;
}

TEST(ShownText, MakesInvalidInputValidFirst) {
  EXPECT_EQ(shown_text("Desk\xFF\u200B"), "Desk\uFFFD[U+200B]");
}

}  // namespace
}  // namespace halcyonbay::platform::unicode
