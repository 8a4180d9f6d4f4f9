/*
 * Pins the JSON form of the records that describe a transfer: the exact text written, what the
 * reader accepts and the exact message for what it refuses. Each record can be read from an object
 * with named keys or from an array with values in field order. TransferStart has optional trailing
 * fields that take defaults, while the small records need every field. Error messages are compared
 * whole, column included, so editing an input text usually means recounting its column.
 */
#include "models/manifest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "models/codec/codec.hpp"
#include "testing/record_testing.hpp"
#include "testing/samples.hpp"

namespace halcyonbay::models {
namespace {

using testing::expect_errors;
using testing::expect_round_trip;
using testing::read_ok;

TEST(Manifest, RecordsSurviveWritingAndReading) {
  expect_round_trip(testing::sample_transfer_start());
  expect_round_trip(testing::bare_start("j", "notes.txt", 0, 0));
  expect_round_trip(TransferEntry{"Holiday photos/IMG_0042.HEIC", 2'483'117, false});
  expect_round_trip(TransferEntry{"Holiday photos/Raw", 0, true});
  expect_round_trip(DestinationRename{"Q3 report?.pdf", "Q3 report_.pdf"});
  expect_round_trip(ReuseStats{.bytes = 7'340'032, .files = 12});
}

TEST(Manifest, TransferStartWithoutScheduleOrDestinationWritesEveryKey) {
  TransferStart start =
      testing::bare_start("6f1c2b8e-4a59-4f0e-9c3d-1b2a3c4d5e6f", "notes.txt", 1, 42);
  // Taken from the constant while the expected text spells out 12, so a new PROTOCOL_VERSION fails
  // here until the text is updated too.
  start.protocol_version = PROTOCOL_VERSION;
  // Unset optionals are written as null and an empty list as [], so a reader finds the same eleven
  // keys whatever is set.
  EXPECT_EQ(codec::to_json(start),
            R"({"job_id":"6f1c2b8e-4a59-4f0e-9c3d-1b2a3c4d5e6f","source_name":"notes.txt",)"
            R"("total_files":1,"total_bytes":42,"scheduled":false,"schedule_id":null,)"
            R"("protocol_version":12,"destination_id":null,"destination_path":null,)"
            R"("rename_count":0,"renames":[]})");
}

TEST(Manifest, TransferStartFillsDefaultsInBothForms) {
  const TransferStart expected = testing::bare_start("j", "s", 3, 1024);
  EXPECT_EQ(read_ok<TransferStart>(
                R"({"job_id":"j","source_name":"s","total_files":3,"total_bytes":1024})"),
            expected);
  // The array form gives only the first four of eleven positions; the other seven take the same
  // defaults as absent keys.
  EXPECT_EQ(read_ok<TransferStart>(R"(["j","s",3,1024])"), expected);
  // Optional keys count as defaulted in the array form too; null stays none.
  TransferStart version_only = expected;
  // protocol_version is the seventh position, so the array has to spell out scheduled and
  // schedule_id, as false and null, to reach it.
  version_only.protocol_version = 12;
  EXPECT_EQ(read_ok<TransferStart>(R"(["j","s",3,1024,false,null,12])"), version_only);
  // Keys in any order, unknown keys (even nested) skipped.
  EXPECT_EQ(
      read_ok<TransferStart>(R"({"total_bytes":1024,"future":{"a":[1,{"b":null}]},"total_files":3,)"
                             R"("source_name":"s","job_id":"j"})"),
      expected);
  // A rename count that does not match the list is the receiver's concern, not the reader's.
  EXPECT_EQ(read_ok<TransferStart>(
                R"({"job_id":"j","source_name":"s","total_files":3,"total_bytes":1024,)"
                R"("rename_count":3,"renames":[]})")
                .rename_count,
            3u);
  // 65535 is the largest value a u16 holds; 65536 is refused in the next test.
  EXPECT_EQ(
      read_ok<TransferStart>(R"({"job_id":"j","source_name":"s","total_files":0,"total_bytes":0,)"
                             R"("protocol_version":65535})")
          .protocol_version,
      65535);
}

TEST(Manifest, TransferStartRefusesWhatItCannotHold) {
  // The column counts from 1 and marks where the reader noticed the problem. A missing key is
  // noticed at the closing brace, a duplicate at the end of the second key (column 40 here), a bad
  // number or string at its last character, and a wrong container at its opening bracket, as with
  // the renames map at column 75.
  expect_errors<TransferStart>({
      {"{}", "missing field `job_id` at line 1 column 2"},
      {R"({"job_id":"j","source_name":"s","total_files":1})",
       "missing field `total_bytes` at line 1 column 48"},
      {R"(["j","s",1])",
       "invalid length 3, expected struct TransferStart with 11 elements at line 1 column 11"},
      {R"({"job_id":"j","source_name":"s","job_id":"j","total_files":1,"total_bytes":2})",
       "duplicate field `job_id` at line 1 column 40"},
      {R"({"job_id":"j","source_name":"s","total_files":1,"total_bytes":2,"protocol_version":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 88"},
      {R"({"job_id":"j","source_name":"s","total_files":-1,"total_bytes":2})",
       "invalid value: integer `-1`, expected u64 at line 1 column 48"},
      {R"({"job_id":"j","source_name":"s","total_files":"1","total_bytes":2})",
       "invalid type: string \"1\", expected u64 at line 1 column 49"},
      {R"({"job_id":"j","source_name":"s","total_files":1,"total_bytes":2,"scheduled":null})",
       "invalid type: null, expected a boolean at line 1 column 80"},
      {R"({"job_id":"j","source_name":"s","total_files":1,"total_bytes":2,"renames":{}})",
       "invalid type: map, expected a sequence at line 1 column 75"},
      {R"({"job_id":"j","source_name":"s","total_files":1,"total_bytes":2,"renames":[{"source":"a"}]})",
       "missing field `destination` at line 1 column 89"},
      {R"("j")", "invalid type: string \"j\", expected struct TransferStart at line 1 column 3"},
  });
}

TEST(Manifest, SmallRecordsRequireEveryKey) {
  // The keys come in reverse order here, yet bytes is 1 and files is 2: objects are matched by
  // name, arrays by position.
  EXPECT_EQ(read_ok<ReuseStats>(R"({"files":2,"bytes":1})"), (ReuseStats{1, 2}));
  EXPECT_EQ(read_ok<ReuseStats>("[1,2]"), (ReuseStats{1, 2}));
  EXPECT_EQ(read_ok<TransferEntry>(R"(["a/b",5,true])"), (TransferEntry{"a/b", 5, true}));
  // Too few elements are reported at the closing bracket, but a surplus one at its own first
  // character: the 3 in [1,2,3] is column 6.
  expect_errors<ReuseStats>({
      {R"({"bytes":1})", "missing field `files` at line 1 column 11"},
      {"[1]", "invalid length 1, expected struct ReuseStats with 2 elements at line 1 column 3"},
      {"[1,2,3]", "trailing characters at line 1 column 6"},
  });
  expect_errors<TransferEntry>({
      {R"({"path":"a","directory":false})", "missing field `size` at line 1 column 30"},
      {R"({"path":"a","size":0,"directory":"no"})",
       "invalid type: string \"no\", expected a boolean at line 1 column 37"},
      {"[]", "invalid length 0, expected struct TransferEntry with 3 elements at line 1 column 2"},
  });
  expect_errors<DestinationRename>({
      {R"({"destination":"b"})", "missing field `source` at line 1 column 19"},
      {R"(["a"])",
       "invalid length 1, expected struct DestinationRename with 2 elements at line 1 column 5"},
  });
}

TEST(Manifest, CountsKeepTheirFullWidth) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(codec::to_json(ReuseStats{max, 0}), R"({"bytes":18446744073709551615,"files":0})");
  expect_round_trip(ReuseStats{max, max});
  // One above the u64 maximum no longer fits an integer, so the reader sees it as a floating point
  // number and refuses it by type, just like 1.5. It is not rounded or wrapped.
  expect_errors<ReuseStats>({
      {R"({"bytes":18446744073709551616,"files":0})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 29"},
      {R"({"bytes":1.5,"files":0})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 12"},
  });
}

TEST(Manifest, PathsKeepEveryCharacterWithMinimalEscapes) {
  const DestinationRename rename{"Notes\n\xc3\xa9t\xc3\xa9/\"quoted\"\x1b\\x", "Notes_/x"};
  EXPECT_EQ(codec::to_json(rename),
            "{\"source\":\"Notes\\n\xc3\xa9t\xc3\xa9/\\\"quoted\\\"\\u001b\\\\x\","
            "\"destination\":\"Notes_/x\"}");
  expect_round_trip(rename);
}

TEST(Manifest, ReuseStatsPrettyKeepsKeyOrder) {
  // Pretty output indents by two spaces, puts one space after each colon and adds no final
  // newline.
  EXPECT_EQ(codec::to_json_pretty(ReuseStats{0, 0}), "{\n  \"bytes\": 0,\n  \"files\": 0\n}");
}

}  // namespace
}  // namespace halcyonbay::models
