/*
 * Checks how a ScheduledTransfer is stored and how entries with fewer keys are still read. Its 26
 * fields are split into thirteen required keys and thirteen that may be absent from an object. The
 * same minimal entry exists here three times, as an object fragment, as a filled struct and as
 * array elements, and the tests compare these with each other. A change to the record's fields or
 * their order therefore has to be made in all three and in the expected text.
 */
#include "models/scheduled_transfer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "testing/record_testing.hpp"
#include "testing/samples.hpp"

namespace halcyonbay::models {
namespace {

using testing::read_error;
using testing::read_ok;

// The thirteen required keys; every test adds or removes around them.
constexpr std::string_view kRequiredSchedule =
    R"("id":"j","paths":[],"peerName":"p","destinationName":"d","sourceName":"s","fileCount":1,)"
    R"("totalBytes":2,"dueAt":3,"createdAt":4,"status":"Scheduled","detail":"x","attempts":0,)"
    R"("nextAttemptAt":3)";

// Sets eleven of the thirteen required fields; paths and attempts are left out because the struct
// starts with the empty list and the zero that the fragment gives.
ScheduledTransfer required_schedule() {
  ScheduledTransfer entry;
  entry.id = "j";
  entry.peer_name = "p";
  entry.destination_name = "d";
  entry.source_name = "s";
  entry.file_count = 1;
  entry.total_bytes = 2;
  entry.due_at = 3;
  entry.created_at = 4;
  entry.status = "Scheduled";
  entry.detail = "x";
  entry.next_attempt_at = 3;
  return entry;
}

// The element values of the array form of required_schedule(), in position order.
const std::vector<std::string_view> kElements = {R"("keep-both")",
                                                 "false",
                                                 R"({"bytes":0,"files":0})",
                                                 R"("j")",
                                                 R"("Outgoing")",
                                                 R"("Scheduled")",
                                                 "[]",
                                                 "null",
                                                 R"("p")",
                                                 "null",
                                                 R"("d")",
                                                 "null",
                                                 "null",
                                                 "null",
                                                 R"("s")",
                                                 "1",
                                                 "2",
                                                 "0",
                                                 "0",
                                                 "3",
                                                 "4",
                                                 "null",
                                                 R"("Scheduled")",
                                                 R"("x")",
                                                 "0",
                                                 "3"};

// Builds the array form cut off after count elements; 0 gives "[]". The count must not exceed the
// 26 entries of kElements, which is indexed directly.
std::string first_elements(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += kElements[i];
  }
  return text + "]";
}

TEST(ScheduledTransfer, SurvivesWritingAndReading) {
  testing::expect_round_trip(testing::sample_scheduled_transfer());
  testing::expect_round_trip(required_schedule());
  // This variant has a local destination and no peer, remote id or remote name, so the round trip
  // also covers optionals in that combination.
  ScheduledTransfer local = testing::sample_scheduled_transfer();
  local.peer_id.reset();
  local.destination = "/home/ana/Backups";
  local.remote_destination_id.reset();
  local.remote_destination_name.reset();
  local.verify_destination = true;
  local.finished_at.reset();
  testing::expect_round_trip(local);
  testing::expect_round_trip(std::vector{testing::sample_scheduled_transfer(), local});
}

TEST(ScheduledTransfer, FillsOlderEntriesAndWritesEveryKeyBack) {
  const std::string text = "{" + std::string(kRequiredSchedule) + "}";
  const ScheduledTransfer entry = read_ok<ScheduledTransfer>(text);
  EXPECT_EQ(entry, required_schedule());
  EXPECT_EQ(entry.conflict_policy, ConflictPolicy::KeepBoth);
  EXPECT_EQ(entry.direction, "Outgoing");
  EXPECT_EQ(entry.kind, "Scheduled");
  // Keys are written in field order, with the settings conflictPolicy, verifyDestination and
  // reused ahead of id. This is also the order of the array form, so it matches kElements.
  EXPECT_EQ(codec::to_json(entry),
            R"({"conflictPolicy":"keep-both","verifyDestination":false,)"
            R"("reused":{"bytes":0,"files":0},"id":"j","direction":"Outgoing","kind":"Scheduled",)"
            R"("paths":[],"peerId":null,"peerName":"p","destination":null,"destinationName":"d",)"
            R"("remoteDestinationId":null,"remoteDestinationName":null,)"
            R"("remoteDestinationPath":null,"sourceName":"s","fileCount":1,"totalBytes":2,)"
            R"("transferredBytes":0,"transferredFiles":0,"dueAt":3,"createdAt":4,)"
            R"("finishedAt":null,"status":"Scheduled","detail":"x","attempts":0,)"
            R"("nextAttemptAt":3})");
  EXPECT_EQ(
      read_ok<ScheduledTransfer>("{\"finishedAt\":null," + std::string(kRequiredSchedule) + "}"),
      entry);
  // Direction is plain text rather than an enum, so the lower-case spelling is kept as it was
  // read.
  EXPECT_EQ(read_ok<ScheduledTransfer>("{\"direction\":\"incoming\"," +
                                       std::string(kRequiredSchedule) + "}")
                .direction,
            "incoming");
}

TEST(ScheduledTransfer, PrettyAndCompactTextsDifferOnlyInWhitespace) {
  const auto entry = testing::sample_scheduled_transfer();
  std::string pretty = codec::to_json_pretty(entry);
  // Drops spaces and newlines outside strings and keeps those inside, as in a file name with a
  // space, so what is left must equal the compact text.
  std::string squeezed;
  bool in_string = false;
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    const char c = pretty[i];
    // A quote after a backslash belongs to the string and does not end it. The test for i == 0
    // keeps the look back inside the text.
    if (c == '"' && (i == 0 || pretty[i - 1] != '\\')) in_string = !in_string;
    if (!in_string && (c == ' ' || c == '\n')) continue;
    squeezed += c;
  }
  EXPECT_EQ(squeezed, codec::to_json(entry));
}

TEST(ScheduledTransfer, RefusesBadFieldsNamingTheFirstMissingKey) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string rest = "," + std::string(kRequiredSchedule) + "}";
  // When several keys are missing, the error names the first in field order: the opening text
  // lacks attempts and nextAttemptAt and reports attempts, the second lacks id and status and
  // reports id. 4294967296 is 2^32, one more than a u32 holds. An incomplete reused object fails
  // at its own closing brace, column 21, before the outer object is finished.
  const Case cases[] = {
      {R"({"id":"j","paths":[],"peerName":"p","destinationName":"d","sourceName":"s",)"
       R"("fileCount":1,"totalBytes":2,"dueAt":3,"createdAt":4,"status":"Scheduled","detail":"x"})",
       "missing field `attempts` at line 1 column 162"},
      {R"({"paths":[],"peerName":"p","destinationName":"d","sourceName":"s","fileCount":1,)"
       R"("totalBytes":2,"dueAt":3,"createdAt":4,"detail":"x","attempts":0,"nextAttemptAt":3})",
       "missing field `id` at line 1 column 163"},
      {R"({"kind":null)" + rest, "invalid type: null, expected a string at line 1 column 12"},
      {R"({"conflictPolicy":"newest")" + rest,
       "unknown variant `newest`, expected `keep-both` or `skip-identical` at line 1 column 26"},
      {R"({"conflictPolicy":null)" + rest, "expected value at line 1 column 19"},
      {R"({"attempts":4294967296)" + rest,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {R"({"dueAt":1.5)" + rest,
       "invalid type: floating point `1.5`, expected i64 at line 1 column 12"},
      {R"({"fileCount":-1)" + rest,
       "invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {R"({"reused":{"bytes":1})" + rest, "missing field `files` at line 1 column 21"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_error<ScheduledTransfer>(c.text), c.error) << c.text;
}

// Defaulted and optional-default-none positions fill in when the array ends; the error names the
// position of the first required element, not the number of elements read.
TEST(ScheduledTransfer, ArrayFormNamesThePositionOfTheFirstMissingRequiredElement) {
  EXPECT_EQ(read_ok<ScheduledTransfer>(first_elements(26)), required_schedule());
  struct Case {
    std::size_t elements;
    std::size_t position;
  };
  // Positions count from 0. After 4 elements, direction (4) and kind (5) are filled in, and paths
  // (6) is the first that cannot be. After 11, 12 or 13 the three remote destination fields are
  // filled in, so sourceName (14) is named. After 7 the error names 7, which is peerId: an object
  // may leave that key out, but an array may not stop before it.
  for (const Case c : {Case{25, 25}, Case{4, 6}, Case{11, 14}, Case{12, 14}, Case{13, 14},
                       Case{0, 3}, Case{7, 7}}) {
    // The column is the length of the text, since the shortage is noticed at the closing bracket.
    const std::string text = first_elements(c.elements);
    EXPECT_EQ(read_error<ScheduledTransfer>(text),
              format("invalid length {}, expected struct ScheduledTransfer with 26 elements at "
                     "line 1 column {}",
                     c.position, text.size()))
        << text;
  }
  std::string longer = first_elements(26);
  // Inserts before the closing bracket, which makes the added 0 the last character but one. Hence
  // the expected column is size() - 1.
  longer.insert(longer.size() - 1, ",0");
  // The extra element is the trailing character.
  EXPECT_EQ(read_error<ScheduledTransfer>(longer),
            format("trailing characters at line 1 column {}", longer.size() - 1));
}

}  // namespace
}  // namespace halcyonbay::models
