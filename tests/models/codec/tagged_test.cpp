/*
 * Checks values whose type is named in the JSON itself, then single command arguments and
 * conversion through JSON trees. Control and Schedule carry their name under "type" and their
 * content under "data"; a Line carries its kind among its own fields. Since keys may come in
 * either order, content can arrive before the name that explains it, and much of what is fixed
 * here is how such content is kept, how deep it may go and where its faults are placed. As with
 * the records, inputs go through from_json or error_of and results are compared whole.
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

// Sets just the four required fields, so it equals what the reader makes of ["j","s",1,2], where
// the other six take their defaults.
Start small_start() {
  Start s;
  s.job_id = "j";
  s.source_name = "s";
  s.total_files = 1;
  s.total_bytes = 2;
  return s;
}

// A unit variant is written without "data". An empty list is still content, so Entries writes
// "data":[], and a default Resume writes its zeros and empty string in full.
TEST(CodecTagged, WritesTypeFirstAndDataOnlyForContent) {
  EXPECT_EQ(to_json(Control{control::KeepAlive{}}), R"({"type":"KeepAlive"})");
  EXPECT_EQ(to_json(Control{control::Finish{}}), R"({"type":"Finish"})");
  EXPECT_EQ(
      to_json(Control{control::Auth{true, "Trusted device", 12}}),
      R"({"type":"Auth","data":{"accepted":true,"message":"Trusted device","protocol_version":12}})");
  EXPECT_EQ(to_json(Control{Entry{"p", 0, true}}),
            R"({"type":"Entry","data":{"path":"p","size":0,"directory":true}})");
  EXPECT_EQ(to_json(Control{std::vector<Entry>{}}), R"({"type":"Entries","data":[]})");
  EXPECT_EQ(
      to_json(Control{control::Resume{}}),
      R"({"type":"Resume","data":{"bytes_done":0,"message":"","reused":{"bytes":0,"files":0}}})");
  EXPECT_EQ(to_json(Schedule{schedule::Cancel{"x"}}), R"({"type":"Cancel","data":{"id":"x"}})");
}

// One value for each of the eight alternatives, in their order in Control. An alternative added
// there needs a row here, since nothing makes this list grow with the variant.
TEST(CodecTagged, EveryVariantReadsBackEqual) {
  const Control values[] = {
      control::Auth{false, "no", 3},
      small_start(),
      control::KeepAlive{},
      control::Paused{true},
      Entry{"a/b", 7, false},
      control::Resume{5, "m", {1, 2}},
      std::vector<Entry>{{"a", 0, true}, {"a/b", 1, false}},
      control::Finish{},
  };
  for (const Control& value : values) {
    Result<Control> back = from_json<Control>(to_json(value));
    ASSERT_TRUE(back.ok()) << to_json(value) << ": " << back.error().message;
    EXPECT_EQ(*back, value) << to_json(value);
  }
}

TEST(CodecTagged, AcceptedForms) {
  struct Case {
    std::string text;
    Control value;
  };
  // A unit's "data" may be missing or null in the object form, while the array form has two
  // elements, name and content. The name may also be an object with one key holding null. Unknown
  // keys are skipped with their content, so the "type" inside "x" is not taken for the message's
  // own.
  const Case cases[] = {
      {R"({"type":"KeepAlive"})", control::KeepAlive{}},
      {R"({"type":"KeepAlive","data":null})", control::KeepAlive{}},
      {R"({"data":null,"type":"KeepAlive"})", control::KeepAlive{}},
      {R"(["KeepAlive",null])", control::KeepAlive{}},
      {R"({"type":{"KeepAlive":null}})", control::KeepAlive{}},
      {R"({"x":[1,{"y":2}],"type":"Finish","z":null})", control::Finish{}},
      {R"({"data":{"paused":true},"type":"Paused"})", control::Paused{true}},
      {R"({"data":{"paused":true},"x":{"type":1},"type":"Paused"})", control::Paused{true}},
      {R"(["Paused",{"paused":false}])", control::Paused{false}},
      {R"({"type":"Auth","data":{"accepted":true,"message":"m"}})", control::Auth{true, "m", 0}},
      {R"({"type":"Auth","data":{"accepted":true,"message":"m","protocol_version":65535}})",
       control::Auth{true, "m", 65535}},
      {R"({"type":"Resume","data":{"message":"m","bytes_done":4}})", control::Resume{4, "m", {}}},
      // Newtype content in the record's array form, before or after the name.
      {R"({"type":"Start","data":["j","s",1,2]})", small_start()},
      {R"({"data":["j","s",1,2],"type":"Start"})", small_start()},
      {R"({"type":"Entries","data":[]})", std::vector<Entry>{}},
  };
  for (const auto& c : cases) {
    Result<Control> r = from_json<Control>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.value) << c.text;
  }
  Result<Schedule> cancel = from_json<Schedule>(R"({"data":{"id":"x"},"type":"Cancel"})");
  ASSERT_TRUE(cancel.ok());
  EXPECT_EQ(*cancel, Schedule{schedule::Cancel{"x"}});
  // Upsert is newtype, so its Start keeps the array form with the defaults that go with it.
  Result<Schedule> upsert = from_json<Schedule>(R"({"type":"Upsert","data":["j","s",1,2]})");
  ASSERT_TRUE(upsert.ok()) << upsert.error().message;
  EXPECT_EQ(*upsert, Schedule{small_start()});
}

TEST(CodecTagged, Errors) {
  const std::string all_names =
      "one of `Auth`, `Start`, `KeepAlive`, `Paused`, `Entry`, `Resume`, `Entries`, `Finish`";
  // The same fault lands in different places depending on key order. With "type" first, "data" is
  // read in place and the bad 1 is reported at its own column, 35. With "data" first it is checked
  // once the name is known, so the error stands at the name's last byte, column 36. Broken syntax
  // does not wait: the stray brace in [} is reported at column 15, before "type" is reached. A
  // unit in the array form still needs its null, so ["KeepAlive"] is too short.
  const ErrorCase cases[] = {
      {R"(["KeepAlive"])",
       "invalid length 1, expected adjacently tagged enum Control at line 1 column 13"},
      {"[]", "invalid length 0, expected adjacently tagged enum Control at line 1 column 2"},
      {R"(["Finish",null,1])", "trailing characters at line 1 column 16"},
      {R"("Finish")",
       R"(invalid type: string "Finish", expected adjacently tagged enum Control at line 1 column 8)"},
      {R"({"type":"KeepAlive","data":{}})",
       "invalid type: map, expected unit variant Control::KeepAlive at line 1 column 28"},
      {R"({"data":{},"type":"KeepAlive"})",
       "invalid type: map, expected unit variant Control::KeepAlive at line 1 column 29"},
      {R"(["KeepAlive",1])",
       "invalid type: integer `1`, expected unit variant Control::KeepAlive at line 1 column 14"},
      {R"({"type":"Paused"})", "missing field `data` at line 1 column 17"},
      {R"({"type":"Start"})", "missing field `data` at line 1 column 16"},
      {R"({"data":{}})", "missing field `type` at line 1 column 11"},
      {R"({})", "missing field `type` at line 1 column 2"},
      {R"({"data":{"paused":true},"type":"Paused","type":"Paused"})",
       "duplicate field `type` at line 1 column 46"},
      {R"({"type":"Paused","data":{"paused":true},"data":1})",
       "duplicate field `data` at line 1 column 46"},
      {R"({"data":1,"data":2})", "duplicate field `data` at line 1 column 16"},
      {R"({"type":"Paused","data":[true]})",
       "invalid type: sequence, expected struct variant Control::Paused at line 1 column 25"},
      {R"(["Paused",[true]])",
       "invalid type: sequence, expected struct variant Control::Paused at line 1 column 11"},
      {R"({"type":"Paused","data":{"paused":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 35"},
      // Content kept until its name is known fails where the reader stands after the name.
      {R"({"data":{"paused":1},"type":"Paused"})",
       "invalid type: integer `1`, expected a boolean at line 1 column 36"},
      {R"({"data":{"x":1}, "type":"Paused" })", "missing field `paused` at line 1 column 32"},
      {R"({"data":[1,2],"type":"Entries"})",
       "invalid type: integer `1`, expected struct Entry at line 1 column 30"},
      {R"({"type":"Entries","data":{}})",
       "invalid type: map, expected a sequence at line 1 column 26"},
      {R"({"type":"Auth","data":{"accepted":true,"message":"m","protocol_version":65536}})",
       "invalid value: integer `65536`, expected u16 at line 1 column 77"},
      {R"({"type":"Resume","data":{"message":"m","bytes_done":4,"reused":null}})",
       "invalid type: null, expected struct Stats at line 1 column 67"},
      {R"({"type":"Resume","data":{"message":"m"}})",
       "missing field `bytes_done` at line 1 column 39"},
      {R"({"type":"keepalive"})",
       "unknown variant `keepalive`, expected " + all_names + " at line 1 column 19"},
      {R"({"type":1})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"([1,null])", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {R"({"type":{"KeepAlive":1}})",
       "invalid type: integer `1`, expected unit variant at line 1 column 22"},
      {R"({"type":"Finish","data":null)", "EOF while parsing an object at line 1 column 28"},
      {R"({"data":{"a":[}],"type":"Finish"})", "expected value at line 1 column 15"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<Control>(c.text), c.error) << c.text;

  // Schedule has two names, so the error joins them with "or"; the eight of Control are listed
  // after "one of".
  EXPECT_EQ(error_of<Schedule>(R"({"type":"Cancel"})"), "missing field `data` at line 1 column 17");
  EXPECT_EQ(error_of<Schedule>(R"({"type":"Cancel","data":["x"]})"),
            "invalid type: sequence, expected struct variant Schedule::Cancel at line 1 column 25");
  EXPECT_EQ(error_of<Schedule>(R"({"type":"Delete"})"),
            "unknown variant `Delete`, expected `Upsert` or `Cancel` at line 1 column 16");
}

// Content that comes before its "type" is kept until the type is known; it is interpreted
// content, held to the nesting limit, while an unknown key's value inside content read in place
// is skipped without it.
TEST(CodecTagged, BufferedContentIsHeldToTheNestingLimit) {
  // The message is level 1, "data" level 2, its unknown "x" arrays levels 3 and up.
  auto auth = [](std::size_t levels, bool data_first) {
    // The other fields are complete and valid, so depth and key order are what can make this
    // message fail.
    const std::string data = R"("data":{"x":)" + std::string(levels, '[') +
                             std::string(levels, ']') +
                             R"(,"accepted":true,"message":"m","protocol_version":1})";
    return data_first ? "{" + data + R"(,"type":"Auth"})" : R"({"type":"Auth",)" + data + "}";
  };
  EXPECT_EQ(error_of<Control>(auth(125, true)), "<ok>");
  const std::string too_deep = auth(126, true);
  // find counts from 0 and columns from 1, so the first bracket is at find + 1 and the 126th at
  // find + 126. That one opens level 2 + 126 = 128.
  EXPECT_EQ(error_of<Control>(too_deep), "recursion limit exceeded at line 1 column " +
                                             std::to_string(too_deep.find('[') + 126));
  // Type first: "x" is met as an unknown key of Auth and skipped, so even a million levels pass.
  EXPECT_EQ(error_of<Control>(auth(126, false)), "<ok>");
  EXPECT_EQ(error_of<Control>(auth(1'000'000, false)), "<ok>");

  // Far too deep: refused at the level too many, without recursion and without reading on.
  const std::string deep = R"({"data":)" + std::string(1'000'000, '[') +
                           std::string(1'000'000, ']') + R"(,"type":"Entries"})";
  // Here the arrays are the content itself, so the first bracket is level 2 and the 127th is level
  // 128. The text before them is 8 bytes long, which puts the error at column 135, well before
  // "type" is seen.
  EXPECT_EQ(error_of<Control>(deep), "recursion limit exceeded at line 1 column " +
                                         std::to_string(std::string(R"({"data":)").size() + 127));
}

TEST(CodecLines, NestingCountsFromTheLine) {
  // The line is level 1, its "extra" arrays levels 2 and up: 127 levels fit, 128 do not.
  auto line = [](std::size_t levels) {
    return R"({"record":"header","id":"a","extra":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
  };
  EXPECT_EQ(error_of<Line>(line(126)), "<ok>");
  // The error is not at the bracket that goes too deep but at the last byte of the line, because
  // the kind's fields are read once the whole object is known. The text is 36 bytes up to the
  // first bracket, then 127 + 127 brackets and the closing brace, so the column is 291.
  EXPECT_EQ(error_of<Line>(line(127)),
            "recursion limit exceeded at line 1 column " + std::to_string(line(127).size()));
}

// The fields stand next to "record" with no "data" around them, and the empty error is written as
// null like other optionals.
TEST(CodecLines, WritesTheKindFirst) {
  EXPECT_EQ(to_json(Line{Trailer{"ok", std::nullopt}}),
            R"({"record":"trailer","outcome":"ok","error":null})");
  EXPECT_EQ(to_json(Line{Header{"a", 1, {}}}),
            R"({"record":"header","id":"a","version":1,"extra":null})");
  for (const Line& line :
       {Line{Header{"h", 3, {}}}, Line{Entry{"p", 1, false}}, Line{Trailer{"x", "e"}}})
    EXPECT_EQ(from_json<Line>(to_json(line)).value(), line);
}

// Fields and unknown keys met before "record" must be kept until the kind is known. In the second
// text id and version come first and still reach the Header.
TEST(CodecLines, KindMayStandAnywhere) {
  Result<Line> first = from_json<Line>(R"({"record":"header","id":"a"})");
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(*first, (Line{Header{"a", 1, {}}}));
  Result<Line> later = from_json<Line>(R"({"id":"a","x":[{}],"version":2,"record":"header"})");
  ASSERT_TRUE(later.ok()) << later.error().message;
  EXPECT_EQ(*later, (Line{Header{"a", 2, {}}}));
}

TEST(CodecLines, Errors) {
  // Faults in the kind itself are placed where they occur: a second "record" at its closing quote,
  // column 27, and an unknown kind at the end of its name. Faults in the fields move to the
  // closing brace: the bad size ends at column 39 but is reported at 58, and the repeated id at
  // 37. A line has no array form, so [] is refused at its first byte.
  const ErrorCase cases[] = {
      {R"({"id":"a"})", "missing field `record` at line 1 column 10"},
      {R"({"record":"header","record":"entry"})", "duplicate field `record` at line 1 column 27"},
      {R"({"record":"footer"})",
       "unknown variant `footer`, expected one of `header`, `entry`, `trailer` at line 1 column "
       "18"},
      {R"({"record":7})",
       "invalid type: integer `7`, expected variant identifier at line 1 column 11"},
      // The kind's fields are read once the whole object is known: faults are placed after it.
      {R"({"record":"header"})", "missing field `id` at line 1 column 19"},
      {R"({"record":"entry","path":"p","size":"x","directory":false})",
       R"(invalid type: string "x", expected u64 at line 1 column 58)"},
      {R"({"record":"header","id":"a","id":"b"})", "duplicate field `id` at line 1 column 37"},
      {"[]", "invalid type: sequence, expected internally tagged enum Line at line 1 column 1"},
      {R"({"record":"header","id":"a"} {})", "trailing characters at line 1 column 30"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<Line>(c.text), c.error) << c.text;
}

// read_argument takes the whole argument object and picks one key from it, passing over others.
// The wanted type decides what absence means: a std::optional turns a missing key or null into
// none, while a plain Policy makes both an error.
TEST(CodecArgument, ReadsOneArgumentWithoutPosition) {
  const std::string_view cmd = "set_policy";
  EXPECT_EQ(read_argument<Policy>(R"({"policy":"keep-both"})", cmd, "policy").value(),
            Policy::KeepBoth);
  EXPECT_EQ(read_argument<Policy>(R"({"policy":{"skip-identical":null}})", cmd, "policy").value(),
            Policy::SkipIdentical);
  EXPECT_EQ(read_argument<std::optional<Policy>>(R"({})", cmd, "policy").value(), std::nullopt);
  EXPECT_EQ(read_argument<std::optional<Policy>>(R"({"policy":null})", cmd, "policy").value(),
            std::nullopt);
  EXPECT_EQ(
      read_argument<std::optional<Policy>>(R"({"other":1,"policy":"keep-both"})", cmd, "policy")
          .value(),
      Policy::KeepBoth);

  struct Case {
    std::string args;
    std::string error;
  };
  const std::string prefix = "invalid args `policy` for command `set_policy`: ";
  // Messages carry the argument and command names in place of a line and column. Keys are
  // case-sensitive, so "Policy" counts as missing. The wording for a wrong type differs from
  // from_json, which says "expected value" for a null policy. The one-key object form must have
  // exactly one key, so two keys and none give the same error. Text that breaks off gets the same
  // prefix.
  const Case cases[] = {
      {R"({})", "command set_policy missing required key policy"},
      {R"({"Policy":"keep-both"})", "command set_policy missing required key policy"},
      {R"({"policy":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"policy":null})", "invalid type: null, expected string or map"},
      {R"({"policy":["keep-both"]})", "invalid type: sequence, expected string or map"},
      {R"({"policy":"Keep-Both"})",
       "unknown variant `Keep-Both`, expected `keep-both` or `skip-identical`"},
      {R"({"policy":{"keep-both":null,"x":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"policy":{}})", "invalid value: map, expected map with a single key"},
      {R"({"policy":)", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    Result<Policy> r = read_argument<Policy>(c.args, cmd, "policy");
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_EQ(r.error().message, prefix + c.error) << c.args;
  }
  // The prefix is built from the names passed in, and a fault inside the argument's record keeps
  // its usual wording.
  Result<Stats> stats = read_argument<Stats>(R"({"stats":{"bytes":1}})", "cmd", "stats");
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error().message, "invalid args `stats` for command `cmd`: missing field `files`");
}

TEST(CodecValue, ConvertsThroughJsonTrees) {
  Everything e;
  e.name = "n";
  e.mode = Mode::Both;
  // The tree holds the same names as the text, so the enumeration is the string "both" here as
  // well.
  json::Value tree = to_value(e);
  EXPECT_EQ(*tree.find("mode")->as_string(), "both");
  EXPECT_EQ(from_value<Everything>(tree).value(), e);
  // A tree has no text to point into, so the message is the missing-field sentence without a
  // position.
  Result<Stats> bad = from_value<Stats>(json::Value(json::Value::Object{{"bytes", 1}}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "missing field `files`");
}

}  // namespace
}  // namespace halcyonbay::models::codec
