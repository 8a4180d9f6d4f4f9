#include "platform/unicode/shown_text.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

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

// The cases the page's helper tests read too: each line "text → shown", a code point written
// \u{XXXX}, a line starting "# " saying what the cases after it show.
struct ShownTextCase {
  int line;
  std::string text;
  std::string shown;
};

std::string with_written_code_points(std::string_view written) {
  std::string text;
  for (std::size_t at = 0; at < written.size();) {
    const std::size_t escape = written.find("\\u{", at);
    text.append(written.substr(at, escape - at));
    if (escape == std::string_view::npos) break;
    const std::size_t close = written.find('}', escape);
    const auto code = static_cast<UChar32>(
        std::stoul(std::string(written.substr(escape + 3, close - escape - 3)), nullptr, 16));
    std::uint8_t bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, code);
    text.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    at = close + 1;
  }
  return text;
}

std::vector<ShownTextCase> shown_text_cases() {
  constexpr const char* kFile = HB_SOURCE_DIR "/tests/platform/unicode/shown_text_cases.txt";
  constexpr std::string_view kArrow = " → ";
  std::ifstream in(kFile);
  EXPECT_TRUE(in) << "cannot read " << kFile;
  std::vector<ShownTextCase> cases;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line.starts_with("# ")) continue;
    const std::string_view written = line;
    const std::size_t arrow = written.find(kArrow);
    EXPECT_NE(arrow, std::string_view::npos) << kFile << ":" << number;
    if (arrow == std::string_view::npos) continue;
    cases.push_back({number, with_written_code_points(written.substr(0, arrow)),
                     with_written_code_points(written.substr(arrow + kArrow.size()))});
  }
  return cases;
}

TEST(ShownText, KeepsWhatDoesAJobWhereItStandsAndMarksTheSameCharactersElsewhere) {
  const std::vector<ShownTextCase> cases = shown_text_cases();
  EXPECT_GT(cases.size(), 50u);
  for (const auto& [line, text, shown] : cases)
    EXPECT_EQ(shown_text(text), shown) << "shown_text_cases.txt:" << line;
}

TEST(ShownText, MakesInvalidInputValidFirst) {
  EXPECT_EQ(shown_text("Desk\xFF\u200B"), "Desk\uFFFD[U+200B]");
}

}  // namespace
}  // namespace halcyonbay::platform::unicode
