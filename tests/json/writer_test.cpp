/*
 * Pins the exact text the JSON writer gives for strings, doubles and whole documents, and parses
 * part of it again to show that it reads back as the same value. String cases go through a small
 * helper that returns the quoted literal; document cases parse a text and dump it. The last test
 * holds the parser's nesting limit.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/value.hpp"

namespace halcyonbay::json {
namespace {

std::string literal(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
  EXPECT_EQ(literal("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(literal("\b\t\n\f\r"), R"("\b\t\n\f\r")");
  // The length is given because the bytes start with a NUL: built from the pointer alone, the
  // string would be empty.
  EXPECT_EQ(literal(std::string("\x00\x01\x1b\x1f", 4)), R"("\u0000\u0001\u001b\u001f")");
  EXPECT_EQ(literal("/\x7f"), "\"/\x7f\"");
  EXPECT_EQ(literal("line\n\xc3\xa9"), "\"line\\n\xc3\xa9\"");
  EXPECT_EQ(literal("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\"");
}

TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape.
  EXPECT_EQ(literal("a\xff"
                    "b"),
            "\"a\xef\xbf\xbd"
            "b\"");
  // Each bad byte gets its own replacement character: two for this cut-off sequence, three for the
  // encoded surrogate below.
  EXPECT_EQ(literal("\xe2\x82"), "\"\xef\xbf\xbd\xef\xbf\xbd\"");
  EXPECT_EQ(literal("\xed\xa0\x80"), "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"");
  EXPECT_TRUE(validate(literal("x\xc0\xaf\xf8")).ok());
}

TEST(JsonWriter, DoublesAreShortestAndReadBackAsDoubles) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {100000.0, "100000.0"},
      {1234567.0, "1234567.0"},
      {1e16, "1e16"},
      {1e300, "1e300"},
      {1e-7, "1e-7"},
      {0.001234, "0.001234"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (const auto& c : cases) {
    // A whole number keeps its ".0" or an exponent so that it reads back as a double, which the
    // as_double check below confirms.
    EXPECT_EQ(format_double(c.value), c.text);
    Result<Value> back = Value::parse(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    ASSERT_NE(back->as_double(), nullptr) << c.text;
    // Zero and negative zero compare equal, so only the text check above holds the sign of -0.0.
    EXPECT_EQ(*back->as_double(), c.value);
  }
}

TEST(JsonWriter, CompactAndPretty) {
  Result<Value> v = Value::parse(R"( {"a": [1, -2, {"b": null}], "e": {}, "l": [], "s": "x"} )");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->dump(), R"({"a":[1,-2,{"b":null}],"e":{},"l":[],"s":"x"})");
  EXPECT_EQ(v->dump_pretty(),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    -2,\n"
            "    {\n"
            "      \"b\": null\n"
            "    }\n"
            "  ],\n"
            "  \"e\": {},\n"
            "  \"l\": [],\n"
            "  \"s\": \"x\"\n"
            "}");
  EXPECT_EQ(Value(Value::Array{}).dump_pretty(), "[]");
  EXPECT_EQ(Value(Value::Object{}).dump_pretty(), "{}");
}

TEST(JsonValue, KeepsWhatItRead) {
  const char* text =
      R"({"z":1,"a":[true,false,null,"s\n",18446744073709551615,-9223372036854775808,0.5,1e300],"z":{}})";
  Result<Value> v = Value::parse(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->dump(), text);  // order and the repeated key are kept
  // Of the two z members, find returns the first.
  EXPECT_EQ(*v->find("z")->as_u64(), 1u);
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(Value::parse(v->dump()).value(), *v);
  EXPECT_EQ(Value(5), Value(std::uint64_t{5}));
  EXPECT_EQ(Value(-5).kind(), Value::Kind::signed_integer);
}

TEST(JsonValue, NestsAtMost127Levels) {
  EXPECT_TRUE(Value::parse(std::string(127, '[') + std::string(127, ']')).ok());
  Result<Value> deep = Value::parse(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
  // With no closing brackets at all, the error is still the one for bracket 128, so the depth
  // limit is reported before the unfinished input is.
  Result<Value> huge = Value::parse(std::string(1'000'000, '['));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message, "recursion limit exceeded at line 1 column 128");
}

}  // namespace
}  // namespace halcyonbay::json
