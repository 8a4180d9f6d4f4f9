/*
 * Pins how a transfer's label becomes the stem of an export file name, and how that stem is joined
 * with a direction and a format. Labels range over several scripts, invalid UTF-8 and overlong
 * text.
 */
#include "lib/export_name.hpp"

#include <gtest/gtest.h>

namespace halcyonbay::lib {
namespace {

TEST(ExportName, KeepsLettersNumbersAndUnderscoresAndDashesTheRest) {
  struct Case {
    std::string label, stem;
  };
  // Each replaced character gives its own dash and runs are not merged: in "report.final (2).pdf"
  // the space and the opening bracket give two. The emoji counts as one character, not four bytes,
  // so with its two spaces it gives three.
  const Case cases[] = {
      {"Holiday photos", "Holiday-photos"},
      {"  padded  ", "padded"},
      {"report.final (2).pdf", "report-final--2--pdf"},
      {"a/b\\c[d]", "a-b-c-d"},
      {"snake_case_name", "snake_case_name"},
      {"Café Ünïcode", "Café-Ünïcode"},
      {"日本語の写真", "日本語の写真"},
      {"Ⅻ ½ ٣", "Ⅻ-½-٣"},  // letter, other and decimal numbers of other scripts
      {"...---!!!   ", "transfer"},
      {"", "transfer"},
      {"--already-dashed--", "already-dashed"},
      {"emoji 🎉 party", "emoji---party"},
      {"bad\xFF"
       "byte",
       "bad-byte"},
      {std::string(70, 'x'), std::string(60, 'x')},
      // Sixty characters, not bytes; the cut comes after trimming and may end in a dash.
      {std::string(59, 'a') + " b", std::string(59, 'a') + "-"},
      {"-" + std::string(30, 'e') + "\xC3\xA9" + std::string(40, 'e'),
       std::string(30, 'e') + "\xC3\xA9" + std::string(29, 'e')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitize_export_name(c.label), c.stem) << c.label;
}

TEST(ExportName, ProposesStemDirectionAndFormat) {
  EXPECT_EQ(export_file_name("Holiday photos", "Sent", "csv"), "Holiday-photos-sent-files.csv");
  // A label of punctuation alone falls back to "transfer" before the direction, in lower case, and
  // the format are added.
  EXPECT_EQ(export_file_name("!!!", "Sent", "json"), "transfer-sent-files.json");
  EXPECT_EQ(export_file_name("Scans", "Received", "json"), "Scans-received-files.json");
}

}  // namespace
}  // namespace halcyonbay::lib
