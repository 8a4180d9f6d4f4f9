/*
 * Checks the JSON reader through three entry points: validate for whole texts, Tokenizer for
 * single tokens and their values, and Value::parse for a tree. A Tokenizer is driven by calling
 * next, which returns the kind of token, then reading its value with text, u64, i64 or f64, and at
 * the end calling finish to make sure nothing is left over. Error messages are compared whole with
 * line and column, so both the wording and the way positions are counted are fixed here.
 */
#include "json/tokenizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include "json/value.hpp"

namespace halcyonbay::json {
namespace {

// Turns success into "<ok>", a text no error message uses here, so that one string comparison
// covers both results.
std::string validation_error(std::string_view text) {
  Status s = validate(text);
  return s ? "<ok>" : s.error().message;
}

struct SyntaxCase {
  std::string text;
  std::string error;
};

TEST(JsonTokenizer, SyntaxErrorsNameTheFaultAndItsPlace) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"[.5]", "expected value at line 1 column 2"},
      {"[+1]", "expected value at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid UTF-8 at line 1 column 2"},
      {"\"\xc3\x28\"", "invalid UTF-8 at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid UTF-8 at line 1 column 2"},             // overlong
      {"\"\xed\xa0\x80\"", "invalid UTF-8 at line 1 column 3"},         // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 at line 1 column 3"},     // beyond U+10FFFF
      {"\"\xe2\x82", "EOF while parsing a string at line 1 column 3"},  // cut short
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n x", "trailing characters at line 3 column 2"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},  // a byte order mark
      {"/* c */ 1", "expected value at line 1 column 1"},
  };
  // Bad UTF-8 is reported at the first byte that cannot be right: 0xC0 can never start a
  // character, so it fails at column 2, while 0xED is allowed until 0xA0 follows it at column 3.
  for (const auto& c : cases)
    EXPECT_EQ(validation_error(c.text), c.error) << c.text;
}

// An integer without a minus sign is unsigned if it fits 64 bits, and a negative one is signed if
// it fits; one step beyond either limit makes it floating. A fraction or an exponent makes it
// floating even when the value is whole, as in 1E2. "-0" is floating because an integer would lose
// the sign.
TEST(JsonTokenizer, NumbersKeepTheirExactKind) {
  struct Case {
    std::string text;
    Token kind;
  };
  const Case cases[] = {
      {"0", Token::unsigned_integer},
      {"18446744073709551615", Token::unsigned_integer},
      {"-1", Token::signed_integer},
      {"-9223372036854775808", Token::signed_integer},
      {"-9223372036854775809", Token::floating},
      {"18446744073709551616", Token::floating},
      {"-0", Token::floating},
      {"1.0", Token::floating},
      {"1E2", Token::floating},
      {"1e-400", Token::floating},
  };
  for (const auto& c : cases) {
    Tokenizer tok(c.text);
    EXPECT_EQ(tok.next(), c.kind) << c.text;
    // The number must be the whole text, so finish would fail if next had stopped early.
    EXPECT_TRUE(tok.finish()) << c.text;
  }
  // The limits are read back exactly, which rules out a detour through double:
  // 18446744073709551615 would round up to 18446744073709551616.
  Tokenizer max("18446744073709551615");
  max.next();
  EXPECT_EQ(max.u64(), 18446744073709551615u);
  Tokenizer min("-9223372036854775808");
  min.next();
  EXPECT_EQ(min.i64(), INT64_MIN);
  Tokenizer negative_zero("-0");
  negative_zero.next();
  // Negative zero compares equal to zero, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(negative_zero.f64()));
  Tokenizer underflow("-1e-400");
  underflow.next();
  // A number too small for a double becomes zero instead of an error. This comparison accepts
  // either sign; the sign is checked in the next test.
  EXPECT_EQ(underflow.f64(), 0.0);
  Tokenizer exponent("1E2");
  exponent.next();
  EXPECT_EQ(exponent.f64(), 100.0);
  // For a number, text gives the spelling from the input, capital E included.
  EXPECT_EQ(exponent.text(), "1E2");
}

// A reader that passes such numbers over itself may read them as infinities; nothing else reads
// otherwise, and everyone else still meets "number out of range".
TEST(JsonTokenizer, ANumberOutOfRangeReadsAsAnInfinityOnlyWhenAsked) {
  // The third case has an exponent too large for a 32-bit integer, so it must not wrap around into
  // a small one. The last two show that underflow and ordinary numbers are untouched by the
  // option.
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},
      {"123456789e99999999999", std::numeric_limits<double>::infinity()},
      {"-1e-400", -0.0},
      {"1.5", 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Tokenizer tok(c.text, OutOfRange::infinity);
    ASSERT_EQ(tok.next(), Token::floating);
    EXPECT_EQ(tok.f64(), c.value);
    // Needed for "-1e-400", where the comparison above would also accept positive zero.
    EXPECT_EQ(std::signbit(tok.f64()), std::signbit(c.value));
    EXPECT_TRUE(tok.finish());
  }
  // The option must reach numbers nested inside a tree, not just a Tokenizer made by hand. The
  // same text without it fails at column 11, the last digit of 1e400.
  auto tree = Value::parse(R"({"a":[1e400]})", OutOfRange::infinity);
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_TRUE(std::isinf(*tree->find("a")->as_array()->at(0).as_double()));
  EXPECT_EQ(Value::parse(R"({"a":[1e400]})").error().message,
            "number out of range at line 1 column 11");
}

TEST(JsonTokenizer, StringsAreUnescaped) {
  struct Case {
    std::string text;
    std::string value;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("a\/b\\c\"d")", "a/b\\c\"d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xc3\xa9\xf0\x9f\x98\x80\x7f\"", "\xc3\xa9\xf0\x9f\x98\x80\x7f"},
  };
  for (const auto& c : cases) {
    Tokenizer tok(c.text);
    ASSERT_EQ(tok.next(), Token::string) << c.text;
    EXPECT_EQ(tok.text(), c.value) << c.text;
  }
}

TEST(JsonTokenizer, TokensOfADocument) {
  Tokenizer tok(R"( {"k\n": [true, false, null, "s", 1, -2, 0.5], "e": {}} )");
  // Commas and colons yield no token of their own, and a string in key position is reported as a
  // key, so a caller need not track which of the two it is reading.
  const Token expected[] = {
      Token::begin_object,   Token::key,        Token::begin_array, Token::boolean,
      Token::boolean,        Token::null,       Token::string,      Token::unsigned_integer,
      Token::signed_integer, Token::floating,   Token::end_array,   Token::key,
      Token::begin_object,   Token::end_object, Token::end_object};
  // Stops at the first wrong token, since the ones after it would be out of step and only add
  // noise.
  for (Token t : expected)
    ASSERT_EQ(tok.next(), t) << tok.offset();
  EXPECT_TRUE(tok.finish());
}

TEST(JsonTokenizer, SkipsDeepNestingWithoutRecursion) {
  // One recursive call per level would overflow a usual stack at this depth, so passing shows that
  // nesting is tracked without recursion.
  constexpr std::size_t kDepth = 1'000'000;
  std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_EQ(validation_error(deep), "<ok>");
  std::string objects;
  for (std::size_t i = 0; i < kDepth; ++i)
    objects += "{\"a\":";
  objects += "1" + std::string(kDepth, '}');
  EXPECT_EQ(validation_error(objects), "<ok>");
  // The unclosed text must end in an ordinary error too, placed at its last byte, the millionth.
  EXPECT_EQ(validation_error(std::string(kDepth, '[')),
            "EOF while parsing a list at line 1 column 1000000");
}

// The JSONTestSuite parsing cases: y_ must parse, n_ must be refused, i_ must end either way.
// Of the i_ cases this reader accepts the numbers that become doubles (too large integers, and
// exponents that underflow to zero) and the 500 nested arrays; it refuses numbers that overflow a
// double, every string that is not valid UTF-8 or holds a lone surrogate, UTF-16 text, and a
// leading byte order mark.
TEST(JsonTokenizer, JsonTestSuite) {
  // Any i_ file not listed here must be refused, so accepting one more is a change of behaviour
  // that fails the test.
  const std::set<std::string> accepted_implementation_defined = {
      "i_number_double_huge_neg_exp.json",   "i_number_real_underflow.json",
      "i_number_too_big_neg_int.json",       "i_number_too_big_pos_int.json",
      "i_number_very_big_negative_int.json", "i_structure_500_nested_arrays.json",
  };
  const std::filesystem::path dir = std::filesystem::path(HB_TESTDATA_DIR) / "json-parsing";
  // Checked first because directory_iterator throws on a missing directory, which would hide the
  // helpful message.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "missing test data: " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    // Binary mode hands the bytes over unaltered, which matters for the files with invalid UTF-8
    // or UTF-16 text.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    // An empty file sets the fail bit on the buffer, but its string is still empty and validate
    // then refuses it like any empty text.
    buffer << in.rdbuf();
    Status s = validate(buffer.str());
    ++files;
    if (name.starts_with("y_"))
      EXPECT_TRUE(s.ok()) << name << ": " << s.error().message;
    else if (name.starts_with("n_"))
      EXPECT_FALSE(s.ok()) << name;
    else
      EXPECT_EQ(s.ok(), accepted_implementation_defined.contains(name)) << name;
  }
  // With an empty directory the loop would check nothing and pass, so a minimum number of .json
  // files is demanded.
  EXPECT_GT(files, 300) << "test data missing from " << dir;
}

}  // namespace
}  // namespace halcyonbay::json
