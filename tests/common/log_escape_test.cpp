/*
 * Checks how log text is made printable on one line. A table of inputs runs through
 * escape_controls directly, then a record sent through warn() shows that a sink receives text that
 * is already escaped.
 */
#include "common/log_escape.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/log.hpp"

namespace halcyonbay::log {
namespace {

struct Case {
  std::string text;
  std::string escaped;
};

// Backslashes are doubled so that typed text cannot pass for an escape: a real newline becomes \n,
// a typed backslash and n become \\n. Valid characters stay, while bytes that form none are
// written one by one as \x escapes. The NUL case gives its length, 9, because a plain literal
// would end at the NUL. Some literals are split because a hex escape would otherwise swallow a
// following letter such as f.
TEST(LogEscape, WritesControlsAndBrokenUtf8AsEscapes) {
  const Case cases[] = {
      {"Incoming connection ended: reset", "Incoming connection ended: reset"},
      {"Ana\nhalcyonbay: error state: forged", "Ana\\nhalcyonbay: error state: forged"},
      {"a\r\tb", "a\\r\\tb"},
      {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"esc\x1b[2Jdel\x7f", "esc\\x1b[2Jdel\\x7f"},
      {"C:\\Users\\n", "C:\\\\Users\\\\n"},
      {"next\xC2\x85line", "next\\u0085line"},
      {"caf\xC3\xA9 \xE2\x80\xA2 \xF0\x9F\x93\x81", "caf\xC3\xA9 \xE2\x80\xA2 \xF0\x9F\x93\x81"},
      {"cut \xE2\x82", "cut \\xe2\\x82"},
      {"stray \x80 and \xC0\xAF", "stray \\x80 and \\xc0\\xaf"},
      // Separators a viewer may break the line at, and bidirectional controls it may apply.
      {"Ana\xE2\x80\xA8" "forged", "Ana\\u2028forged"},
      {"Ana\xE2\x80\xA9" "forged", "Ana\\u2029forged"},
      {"\xE2\x80\xAA" "a \xE2\x80\xAB" "b \xE2\x80\xAC", "\\u202aa \\u202bb \\u202c"},
      {"txt.\xE2\x80\xAD" "exe\xE2\x80\xAE" "gpj", "txt.\\u202dexe\\u202egpj"},
      {"\xE2\x81\xA6" "a\xE2\x81\xA7" "b\xE2\x81\xA8" "c\xE2\x81\xA9",
       "\\u2066a\\u2067b\\u2068c\\u2069"},
      // Their neighbours are text: U+2027, U+202F, U+2065 and U+206A stay.
      {"\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(escape_controls(c.text), c.escaped) << c.escaped;
}

// The newline arrives inside an argument, so escaping has to cover the formatted message and not
// just the format string; the target is escaped too.
TEST(LogEscape, EveryRecordASinkGetsIsEscaped) {
  Capture capture;
  warn("network\n", "Incoming connection ended: hello from {}", std::string("Ben\nforged line"));
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].target, "network\\n");
  EXPECT_EQ(capture.records()[0].message,
            "Incoming connection ended: hello from Ben\\nforged line");
}

}  // namespace
}  // namespace halcyonbay::log
