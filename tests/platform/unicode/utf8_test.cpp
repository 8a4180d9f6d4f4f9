/*
 * Runs one table of byte strings through the lossy UTF-8 conversion and the validity check. Each
 * row pairs raw bytes with the text expected from them, and the single test body holds both
 * functions to the same row. That ties them together: a string is valid exactly when conversion
 * leaves it unchanged, and converted text is valid itself.
 */
#include "platform/unicode/utf8.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace halcyonbay::platform::unicode {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct LossyCase {
  const char* what;
  std::string bytes;
  std::string text;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of a raw dump
// of the struct.
void PrintTo(const LossyCase& c, std::ostream* out) {
  *out << c.what;
}

class LossyUtf8 : public testing::TestWithParam<LossyCase> {};

TEST_P(LossyUtf8, ReplacesEachMaximalSubpart) {
  const LossyCase& c = GetParam();
  EXPECT_EQ(path_to_utf8_lossy(c.bytes), c.text);
  // This works because each malformed row expects a text that differs from its bytes.
  EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text);
  EXPECT_TRUE(is_valid_utf8(path_to_utf8_lossy(c.bytes)));
}

// One mark replaces the longest run that could still begin a valid sequence, and other bad bytes
// get one each. F0 9F 98 before "a" is such a run and gives one mark. ED A0 80 gives three,
// because A0 may not follow ED.
INSTANTIATE_TEST_SUITE_P(
    Table, LossyUtf8,
    testing::Values(
        LossyCase{"empty", "", ""}, LossyCase{"ascii", "report.pdf", "report.pdf"},
        LossyCase{"two, three and four byte forms", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                  "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        LossyCase{"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        LossyCase{"0xFF bytes",
                  "a\xFF\xFF"
                  "b",
                  "a" + kFffd + kFffd + "b"},
        LossyCase{"0xFE", "\xFE", kFffd},
        LossyCase{"latin-1 name", "caf\xE9.txt", "caf" + kFffd + ".txt"},
        LossyCase{"stray continuation", "\x80\xBF", kFffd + kFffd},
        LossyCase{"overlong slash, two bytes", "\xC0\xAF", kFffd + kFffd},
        LossyCase{"overlong slash, three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        LossyCase{"overlong, four bytes", "\xF0\x80\x80\xAF", kFffd + kFffd + kFffd + kFffd},
        LossyCase{"C1 lead", "\xC1\xBF", kFffd + kFffd},
        LossyCase{"high surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        LossyCase{"surrogate pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80",
                  kFffd + kFffd + kFffd + kFffd + kFffd + kFffd},
        LossyCase{"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        LossyCase{"F5 lead", "\xF5\x80", kFffd + kFffd},
        LossyCase{"truncated three-byte at end", "x\xE2\x82", "x" + kFffd},
        LossyCase{"truncated four-byte then ascii",
                  "\xF0\x9F\x98"
                  "a",
                  kFffd + "a"},
        LossyCase{"truncated two-byte before a lead", "\xC3\xC3\xA9", kFffd + "\xC3\xA9"},
        LossyCase{"lead then ascii",
                  "\xE2"
                  "abc",
                  kFffd + "abc"},
        LossyCase{"embedded nul is valid", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const testing::TestParamInfo<LossyCase>& info) {
      // Keeps only letters and digits, as test names require, so "C1 lead" becomes "C1lead".
      // Labels must still differ once stripped, since duplicate names are rejected.
      std::string name;
      for (const char* p = info.param.what; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

}  // namespace
}  // namespace halcyonbay::platform::unicode
