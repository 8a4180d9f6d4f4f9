/*
 * Checks the codec on plain records, both writing and reading. The writing tests compare exact
 * text, the reading tests compare the decoded value, and the failure tests run text through
 * error_of and compare the sentence that comes back. An error sentence ends in a line and column,
 * both counted from 1, so the tables fix where the reader stops as well as why. The expected texts
 * rest on the field order, defaults and presence rules described in sample_types.hpp, so a change
 * to a description there changes results here.
 */
#include <gtest/gtest.h>

#include <string>

#include "decode_errors.hpp"
#include "models/codec/codec.hpp"
#include "sample_types.hpp"

namespace halcyonbay::models::codec {
namespace {

using namespace sample;
using checks::error_of;
using checks::ErrorCase;

// Empty optionals are written as null, not left out, and defaulted fields are written even when
// they hold their default. In the second text the newline becomes an escape while the two UTF-8
// bytes after it pass through unchanged, and the set filled as b, a comes out sorted as a, b.
TEST(CodecRecord, WritesEveryFieldInDeclarationOrder) {
  Everything e;
  e.name = "n";
  EXPECT_EQ(to_json(e),
            R"({"name":"n","flag":true,"when":-5,"attempts":3,"port":0,"note":null,"limit":null,)"
            R"("stats":{"bytes":7,"files":8},"entries":[],"keys":[],"policy":"skip-identical",)"
            R"("mode":null,"extra":null})");
  e.note = "line\n\xc3\xa9";
  e.keys = {"b", "a"};
  e.entries = {{"p", 1, false}};
  e.mode = Mode::Both;
  e.extra = json::Value(json::Value::Array{json::Value(1.5), json::Value("x")});
  EXPECT_EQ(to_json(e),
            "{\"name\":\"n\",\"flag\":true,\"when\":-5,\"attempts\":3,\"port\":0,"
            "\"note\":\"line\\n\xc3\xa9\",\"limit\":null,\"stats\":{\"bytes\":7,\"files\":8},"
            "\"entries\":[{\"path\":\"p\",\"size\":1,\"directory\":false}],\"keys\":[\"a\",\"b\"],"
            "\"policy\":\"skip-identical\",\"mode\":\"both\",\"extra\":[1.5,\"x\"]}");
}

// Two spaces per level, one space after the colon, no newline at the end. An empty list stays as
// [] on its key's line, while a filled one is spread over several.
TEST(CodecRecord, WritesPrettyWithTwoSpaceIndent) {
  EXPECT_EQ(to_json_pretty(Stats{1, 2}), "{\n  \"bytes\": 1,\n  \"files\": 2\n}");
  Envelope envelope;
  envelope.lines = {Header{"h", 2, {}}};
  EXPECT_EQ(to_json_pretty(envelope),
            "{\n"
            "  \"controls\": [],\n"
            "  \"schedule\": null,\n"
            "  \"lines\": [\n"
            "    {\n"
            "      \"record\": \"header\",\n"
            "      \"id\": \"h\",\n"
            "      \"version\": 2,\n"
            "      \"extra\": null\n"
            "    }\n"
            "  ],\n"
            "  \"tree\": null\n"
            "}");
}

TEST(CodecRecord, AbsentKeysTakeTheirDefaults) {
  Result<Everything> e = from_json<Everything>(R"({"port":1,"name":"n"})");
  // ASSERT rather than EXPECT, because the lines below dereference the result.
  ASSERT_TRUE(e.ok()) << e.error().message;
  Everything expected;
  expected.name = "n";
  expected.port = 1;
  EXPECT_EQ(*e, expected);
  // The default is the 7 and 8 that Everything gives its own member, not the zeros of a Stats
  // standing alone, so absent keys must leave a default-built record untouched.
  EXPECT_EQ(e->stats, (Stats{7, 8}));
  EXPECT_EQ(e->policy, Policy::SkipIdentical);
  EXPECT_FALSE(e->note.has_value());
}

TEST(CodecRecord, ReadsWhatItWrote) {
  Everything e;
  e.name = "\"quoted\" \\ \x01 \xf0\x9f\x98\x80";
  e.flag = false;
  // The integers sit at the limits of their types. UINT64_MAX has no exact double, so a codec that
  // passed integers through floating point would change the value on the way.
  e.when = INT64_MIN;
  e.attempts = UINT32_MAX;
  e.port = UINT16_MAX;
  // An empty string is a present value and must not come back as none.
  e.note = "";
  e.limit = UINT64_MAX;
  e.stats = {0, UINT64_MAX};
  e.entries = {{"a/b", 5, false}, {"a", 0, true}};
  e.keys = {"x", "y"};
  e.policy = Policy::KeepBoth;
  e.mode = Mode::ReceiveOnly;
  e.extra = *json::Value::parse(R"({"k":[null,true,-1,2.5,"s",{}]})");
  for (const std::string& text : {to_json(e), to_json_pretty(e)}) {
    Result<Everything> back = from_json<Everything>(text);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, e);
  }
}

TEST(CodecRecord, ObjectFormRules) {
  // Unknown keys are skipped whatever they hold; key order is free; whitespace may surround.
  Result<Stats> s =
      from_json<Stats>(" \n{\"files\":2, \"other\":{\"a\":[1,{\"b\":null}]}, \"bytes\":1}\r\n\t ");
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(*s, (Stats{1, 2}));
  // null and absent both give none for optional fields.
  Result<Everything> e =
      from_json<Everything>(R"({"name":"n","port":1,"note":null,"limit":null,"mode":null})");
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_FALSE(e->note || e->limit || e->mode);
  // Keys are matched after their escapes are undone.
  Result<Stats> escaped = from_json<Stats>(R"({"\u0062ytes":1,"files":2})");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(escaped->bytes, 1u);
  // A set collapses repeated elements; the enumeration's one-key form is read.
  Result<Everything> more = from_json<Everything>(
      R"({"name":"n","port":1,"keys":["b","a","b"],"policy":{"keep-both":null},"mode":"send-only"})");
  ASSERT_TRUE(more.ok()) << more.error().message;
  EXPECT_EQ(more->keys, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(more->policy, Policy::KeepBoth);
  EXPECT_EQ(more->mode, Mode::SendOnly);
  // Extreme integers.
  Result<Stats> max = from_json<Stats>(R"({"bytes":18446744073709551615,"files":0})");
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max->bytes, UINT64_MAX);
}

TEST(CodecRecord, ObjectFormErrors) {
  // Where a fault is placed depends on its kind. A wrong scalar is reported at its last byte: the
  // string in the first "x" row fills columns 10 to 12, hence 12. A wrong array or object is
  // reported at its opening byte, column 10. A missing field shows at the closing brace, a
  // duplicate at the closing quote of the second key. An integer too big for u64, and -0, are read
  // as floating point, which is why their errors speak of an invalid type.
  const ErrorCase cases[] = {
      {R"({"bytes":1})", "missing field `files` at line 1 column 11"},
      {R"({})", "missing field `bytes` at line 1 column 2"},
      {"{\n  \"bytes\": 1\n}", "missing field `files` at line 3 column 1"},
      {R"({"bytes":1,"bytes":1,"files":3})", "duplicate field `bytes` at line 1 column 18"},
      {R"({"bytes":"x","files":1})",
       R"(invalid type: string "x", expected u64 at line 1 column 12)"},
      {R"({"bytes":"a\"b","files":1})",
       R"(invalid type: string "a"b", expected u64 at line 1 column 15)"},
      {R"({"bytes":-1,"files":1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {R"({"bytes":1.5,"files":1})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 12"},
      {R"({"bytes":1e2,"files":1})",
       "invalid type: floating point `100.0`, expected u64 at line 1 column 12"},
      {R"({"bytes":-0,"files":1})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 11"},
      {R"({"bytes":18446744073709551616,"files":0})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 29"},
      {R"({"bytes":null,"files":1})", "invalid type: null, expected u64 at line 1 column 13"},
      {R"({"bytes":true,"files":1})",
       "invalid type: boolean `true`, expected u64 at line 1 column 13"},
      {R"({"bytes":[1],"files":1})", "invalid type: sequence, expected u64 at line 1 column 10"},
      {R"({"bytes":{},"files":1})", "invalid type: map, expected u64 at line 1 column 10"},
      {R"("x")", R"(invalid type: string "x", expected struct Stats at line 1 column 3)"},
      {R"(null)", "invalid type: null, expected struct Stats at line 1 column 4"},
      {R"({"bytes":1,"files":2} x)", "trailing characters at line 1 column 23"},
      {R"({"bytes":1,"files":2}{})", "trailing characters at line 1 column 22"},
      {R"({"bytes":1,"files":2)", "EOF while parsing an object at line 1 column 20"},
      {R"({"bytes":1,"files":2,"x":[1,]})", "trailing comma at line 1 column 29"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<Stats>(c.text), c.error) << c.text;

  // A number outside a narrower field's range is still an integer, so it is an invalid value, not
  // an invalid type: 4294967296 is 2^32 and 9223372036854775808 is 2^63, each one past its type.
  // Null for a defaulted field is an error, not a request for the default. A key that held null
  // counts as seen, so the second note is a duplicate. A field missing from stats is placed at the
  // inner closing brace, column 40.
  const ErrorCase everything[] = {
      {R"({"name":"n","port":70000})",
       "invalid value: integer `70000`, expected u16 at line 1 column 24"},
      {R"({"name":"n","port":1,"attempts":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 42"},
      {R"({"name":"n","port":1,"when":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 47"},
      {R"({"name":1,"port":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"name":"n","port":1,"flag":null})",
       "invalid type: null, expected a boolean at line 1 column 32"},
      {R"({"name":"n","port":1,"flag":"true"})",
       R"(invalid type: string "true", expected a boolean at line 1 column 34)"},
      {R"({"name":"n","port":1,"stats":null})",
       "invalid type: null, expected struct Stats at line 1 column 33"},
      {R"({"name":"n","port":1,"stats":{"bytes":1}})", "missing field `files` at line 1 column 40"},
      {R"({"name":"n","port":1,"entries":{}})",
       "invalid type: map, expected a sequence at line 1 column 32"},
      {R"({"name":"n","port":1,"entries":[{"path":"p","size":-3,"directory":false}]})",
       "invalid value: integer `-3`, expected u64 at line 1 column 53"},
      {R"({"name":"n","port":1,"keys":"k"})",
       R"(invalid type: string "k", expected a sequence at line 1 column 31)"},
      // An enumeration of the wrong JSON type is a syntax-like fault at the value's first byte.
      {R"({"name":"n","port":1,"policy":null})", "expected value at line 1 column 31"},
      {R"({"name":"n","port":1,"policy":[]})", "expected value at line 1 column 31"},
      {R"({"name":"n","port":1,"policy":"Keep-Both"})",
       "unknown variant `Keep-Both`, expected `keep-both` or `skip-identical` at line 1 column 41"},
      {R"({"name":"n","port":1,"mode":"x"})",
       "unknown variant `x`, expected one of `receive-only`, `send-only`, `both` at line 1 column "
       "31"},
      {R"({"name":"n","port":1,"mode":{"both":1}})",
       "invalid type: integer `1`, expected unit variant at line 1 column 37"},
      {R"({"name":"n","port":1,"note":null,"note":"x"})",
       "duplicate field `note` at line 1 column 39"},
  };
  for (const auto& c : everything)
    EXPECT_EQ(error_of<Everything>(c.text), c.error) << c.text;
  EXPECT_EQ(error_of<One>(R"("x")"),
            R"(invalid type: string "x", expected struct One at line 1 column 3)");
}

// An array fills the fields by position, in described order. It may stop early when the fields
// left over have defaults, as the last six of Start do.
TEST(CodecRecord, ArrayForm) {
  Result<Stats> s = from_json<Stats>("[1,2]");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Stats{1, 2}));

  Result<Start> start = from_json<Start>(R"(["j","s",1,2])");
  ASSERT_TRUE(start.ok()) << start.error().message;
  Start expected_start;
  expected_start.job_id = "j";
  expected_start.source_name = "s";
  expected_start.total_files = 1;
  expected_start.total_bytes = 2;
  EXPECT_EQ(*start, expected_start);

  // An optional field counts as defaulted in the array form only with "default none".
  Result<Everything> e =
      from_json<Everything>(R"(["n",false,1,2,3,null,null,[0,0],[],[],"keep-both",null])");
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_EQ(e->port, 3);
  EXPECT_EQ(e->stats, (Stats{0, 0}));
  EXPECT_TRUE(e->extra.is_null());
  // The length in the message is the index of the first field with neither an element nor a
  // default, not the number of elements. Six are given here; indexes 6 to 10, limit to policy,
  // take their defaults, but mode at index 11 cannot, so the message says 11.
  EXPECT_EQ(error_of<Everything>(R"(["n",false,1,2,3,null])"),
            "invalid length 11, expected struct Everything with 13 elements at line 1 column 22");

  // tail is optional without a default, so in the array form its null has to be written out.
  // Leaving it off fails with length 3 further down.
  Result<Gap> gap = from_json<Gap>("[1,2,3,null]");
  ASSERT_TRUE(gap.ok());
  EXPECT_EQ(*gap, (Gap{1, 2, 3, std::nullopt}));

  // A surplus element counts as trailing text: in [1,2,3] that is the 3 at column 6. A comma with
  // nothing after it has an error of its own, placed at the bracket.
  const ErrorCase cases[] = {
      {"[1]", "invalid length 1, expected struct Stats with 2 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct Stats with 2 elements at line 1 column 2"},
      {"[1,2,3]", "trailing characters at line 1 column 6"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {R"([1,"x"])", R"(invalid type: string "x", expected u64 at line 1 column 6)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<Stats>(c.text), c.error) << c.text;
  EXPECT_EQ(error_of<Start>(R"(["j","s",1])"),
            "invalid length 3, expected struct Start with 10 elements at line 1 column 11");
  EXPECT_EQ(error_of<Everything>(R"(["n"])"),
            "invalid length 4, expected struct Everything with 13 elements at line 1 column 5");
  EXPECT_EQ(error_of<Everything>(R"(["n",false,1,2,3])"),
            "invalid length 5, expected struct Everything with 13 elements at line 1 column 17");
  // A defaulted field before a required one does not make a shorter array valid.
  EXPECT_EQ(error_of<Gap>("[1]"),
            "invalid length 2, expected struct Gap with 4 elements at line 1 column 3");
  EXPECT_EQ(error_of<Gap>("[1,2,3]"),
            "invalid length 3, expected struct Gap with 4 elements at line 1 column 7");
  EXPECT_EQ(error_of<One>("[]"),
            "invalid length 0, expected struct One with 1 element at line 1 column 2");
}

TEST(CodecRecord, NestingLimitAppliesToInterpretedValuesOnly) {
  const std::string prefix = R"({"name":"n","port":1,"extra":)";
  auto nested = [&](std::size_t levels) {
    return prefix + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // The record is the first level: 126 arrays inside it make 127 levels.
  EXPECT_EQ(error_of<Everything>(nested(126)), "<ok>");
  // With the record as level 1, the 127th bracket after the prefix opens level 128, the first one
  // refused, and the error stands on that bracket.
  EXPECT_EQ(error_of<Everything>(nested(127)),
            "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 127));

  constexpr std::size_t kHuge = 1'000'000;
  // A million levels fail at the same column as 127, so the reader stops at the limit whatever
  // follows.
  EXPECT_EQ(error_of<Everything>(nested(kHuge)),
            "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 127));
  // The same depth under an unknown key passes, because its value is skipped and skipping is not
  // held to the limit.
  const std::string unknown = R"({"name":"n","port":1,"unknown":)" + std::string(kHuge, '[') +
                              std::string(kHuge, ']') + "}";
  EXPECT_EQ(error_of<Everything>(unknown), "<ok>");

  std::string closing;
  for (int i = 0; i < 64; ++i)
    closing += "]}";
  std::string deep_tree;
  // Each piece is 13 bytes long and opens two levels, an object and its list. The 128th level
  // therefore opens on the last byte of the 64th piece, column 64 * 13 = 832.
  for (int i = 0; i < 64; ++i)
    deep_tree += R"({"children":[)";
  deep_tree += closing;
  // 64 objects and 64 arrays: the 64th array is the 128th level.
  EXPECT_EQ(error_of<Tree>(deep_tree),
            "recursion limit exceeded at line 1 column " + std::to_string(64 * 13));
}

}  // namespace
}  // namespace halcyonbay::models::codec
