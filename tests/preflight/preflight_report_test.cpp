/*
 * Pins the JSON form of PreflightReport: a full report survives a round trip, the written text has
 * a fixed key order, and older reports without the rename fields can still be read. Malformed
 * input must give the exact error text with its position.
 */
#include "preflight/preflight_report.hpp"

#include <gtest/gtest.h>

#include "../models/testing/record_testing.hpp"
#include "../models/testing/samples.hpp"
#include "models/codec/codec.hpp"

namespace halcyonbay::preflight {
namespace {

using models::testing::expect_errors;
using models::testing::read_ok;
namespace codec = models::codec;

TEST(PreflightReport, SurvivesWritingAndReading) {
  // No field is left at zero or empty, so one that was dropped in writing or reading would show up
  // in the comparison.
  models::testing::expect_round_trip(PreflightReport{
      .destination = "Halcyonbay Received",
      .files = 412,
      .bytes = 3'221'225'472,
      .available_bytes = 120'000'000'000,
      .required_bytes = 3'221'225'472,
      .existing_files = 2,
      .issues = {"Not enough free space",
                 "Windows-incompatible filename: a:b. Rename it before "
                 "sending."},
      .renamed_file_count = 1,
      .renamed_files = {{"a:b.txt", "a_b.txt"}},
  });
}

TEST(PreflightReport, WritesCamelCaseKeysInOrder) {
  // The whole text is compared, so this also fixes that empty lists and zero counts are written
  // out, not left out.
  EXPECT_EQ(codec::to_json(models::testing::bare_report("Inbox", 1, 2, 3, 4)),
            R"({"destination":"Inbox","files":1,"bytes":2,"availableBytes":3,"requiredBytes":4,)"
            R"("existingFiles":0,"issues":[],"renamedFileCount":0,"renamedFiles":[]})");
}

TEST(PreflightReport, OlderReportsLackTheRenames) {
  PreflightReport expected = models::testing::bare_report("Inbox", 1, 2, 3, 4);
  expected.existing_files = 5;
  expected.issues = {"x"};
  EXPECT_EQ(
      read_ok<PreflightReport>(R"({"destination":"Inbox","files":1,"bytes":2,"availableBytes":3,)"
                               R"("requiredBytes":4,"existingFiles":5,"issues":["x"]})"),
      expected);
  // The array form goes by position. Seven elements are enough because only the last two, the
  // renames, may be absent.
  EXPECT_EQ(read_ok<PreflightReport>(R"(["Inbox",1,2,3,4,5,["x"]])"), expected);
  // With six elements the required issues are missing, yet the message names the full nine. The
  // column is where reading stopped: the six-element array is 19 characters long.
  expect_errors<PreflightReport>({
      {R"({"destination":"Inbox","files":1,"bytes":2,"availableBytes":3,"requiredBytes":4,"existingFiles":5})",
       "missing field `issues` at line 1 column 98"},
      {R"(["Inbox",1,2,3,4,5])",
       "invalid length 6, expected struct PreflightReport with 9 elements at line 1 column 19"},
      {"[]",
       "invalid length 0, expected struct PreflightReport with 9 elements at line 1 column 2"},
      {"null", "invalid type: null, expected struct PreflightReport at line 1 column 4"},
  });
}

}  // namespace
}  // namespace halcyonbay::preflight
