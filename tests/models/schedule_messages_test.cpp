/*
 * Pins the JSON exchanged about schedules: a ScheduleMessage that either upserts a ScheduleNotice
 * or cancels one by id, the acknowledgement of a cancellation, and the key that identifies a
 * cancellation. A message carries its variant name under "type" and its content under "data". One
 * sample notice, with and without its destination fields, serves both the round trips and the
 * exact texts. The remaining tests cover the other accepted layouts, the refusals and the identity
 * of keys.
 */
#include "models/schedule_messages.hpp"

#include <gtest/gtest.h>

#include <set>

#include "models/codec/codec.hpp"
#include "testing/record_testing.hpp"

namespace halcyonbay::models {
namespace {

using testing::expect_errors;
using testing::expect_round_trip;
using testing::read_ok;

// The ids, names and numbers are repeated as literals in the expected texts below, so a change
// here must be made there too.
const ScheduleNotice kNotice{
    .id = "6f1c2b8e-4a59-4f0e-9c3d-1b2a3c4d5e6f",
    .source_name = "Holiday photos",
    .file_count = 412,
    .total_bytes = 3'221'225'472,
    .due_at = 1'717'092'000,
    .created_at = 1'717'089'000,
    .status = "Scheduled",
    .detail = "Ready to run at the scheduled time",
    .destination_id = "0b7e2d44-91aa-4c1e-8f3a-5d6c7b8a9e10",
    .destination_name = "Photos inbox",
    .destination_path = "2024/Summer",
};

// Takes the notice by value, so the shared sample stays unchanged. The three destination fields
// are the only optional ones among the eleven.
ScheduleNotice without_destination(ScheduleNotice notice) {
  notice.destination_id.reset();
  notice.destination_name.reset();
  notice.destination_path.reset();
  return notice;
}

TEST(ScheduleMessages, RecordsSurviveWritingAndReading) {
  expect_round_trip(ScheduleMessage{kNotice});
  expect_round_trip(ScheduleMessage{without_destination(kNotice)});
  expect_round_trip(ScheduleMessage{schedule_message::Cancel{kNotice.id}});
  expect_round_trip(CancellationAck{kNotice.id});
  expect_round_trip(CancellationKey{"3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a", kNotice.id});
}

TEST(ScheduleMessages, WritesTheExactMessages) {
  EXPECT_EQ(codec::to_json(ScheduleMessage{schedule_message::Cancel{"j"}}),
            R"({"type":"Cancel","data":{"id":"j"}})");
  // The notice is written with camelCase keys and null for each missing destination field, whereas
  // CancellationKey below uses snake_case.
  EXPECT_EQ(codec::to_json(ScheduleMessage{without_destination(kNotice)}),
            R"({"type":"Upsert","data":{"id":"6f1c2b8e-4a59-4f0e-9c3d-1b2a3c4d5e6f",)"
            R"("sourceName":"Holiday photos","fileCount":412,"totalBytes":3221225472,)"
            R"("dueAt":1717092000,"createdAt":1717089000,"status":"Scheduled",)"
            R"("detail":"Ready to run at the scheduled time","destinationId":null,)"
            R"("destinationName":null,"destinationPath":null}})");
  EXPECT_EQ(codec::to_json(CancellationAck{"j"}), R"({"id":"j"})");
  EXPECT_EQ(codec::to_json_pretty(CancellationKey{"p", "j"}),
            "{\n  \"peer_id\": \"p\",\n  \"job_id\": \"j\"\n}");
}

TEST(ScheduleMessages, ReadsAbsentDestinationsAndEitherKeyOrder) {
  const auto bare = without_destination(kNotice);
  EXPECT_EQ(read_ok<ScheduleMessage>(
                R"({"type":"Upsert","data":{"id":"6f1c2b8e-4a59-4f0e-9c3d-1b2a3c4d5e6f",)"
                R"("sourceName":"Holiday photos","fileCount":412,"totalBytes":3221225472,)"
                R"("dueAt":1717092000,"createdAt":1717089000,"status":"Scheduled",)"
                R"("detail":"Ready to run at the scheduled time"}})"),
            ScheduleMessage{bare});
  // The content of an Upsert may itself be an array. It stops after eight elements, and the three
  // destination positions read as none.
  EXPECT_EQ(read_ok<ScheduleMessage>(
                R"({"type":"Upsert","data":["6f1c2b8e-4a59-4f0e-9c3d-1b2a3c4d5e6f",)"
                R"("Holiday photos",412,3221225472,1717092000,1717089000,"Scheduled",)"
                R"("Ready to run at the scheduled time"]})"),
            ScheduleMessage{bare});
  const ScheduleMessage cancel{schedule_message::Cancel{"j"}};
  // The data comes before the type here, so the reader must cope with content whose variant is not
  // yet known.
  EXPECT_EQ(read_ok<ScheduleMessage>(R"({"data":{"id":"j"},"type":"Cancel"})"), cancel);
  EXPECT_EQ(read_ok<ScheduleMessage>(R"({"type":"Cancel","data":{"id":"j","reason":"user"}})"),
            cancel);
  // The message as a whole may be an array too, with the type first and the data second.
  EXPECT_EQ(read_ok<ScheduleMessage>(R"(["Cancel",{"id":"j"}])"), cancel);
  EXPECT_EQ(read_ok<CancellationAck>(R"(["j"])"), CancellationAck{"j"});
  EXPECT_EQ(read_ok<CancellationKey>(R"(["p","j"])"), (CancellationKey{"p", "j"}));
}

TEST(ScheduleMessages, RefusesMalformedMessages) {
  // Cancel needs an object as its content: the array ["j"] is refused at its opening bracket,
  // column 25, although Upsert and CancellationAck accept arrays. An unknown key such as reason is
  // skipped, so the error that follows is about the missing id, noticed at the inner closing
  // brace, column 41.
  expect_errors<ScheduleMessage>({
      {R"({"type":"Cancel"})", "missing field `data` at line 1 column 17"},
      {R"({"type":"Cancel","data":["j"]})",
       "invalid type: sequence, expected struct variant ScheduleMessage::Cancel at line 1 "
       "column 25"},
      {R"({"type":"Cancel","data":{"reason":"user"}})", "missing field `id` at line 1 column 41"},
      {R"({"type":"upsert","data":{}})",
       "unknown variant `upsert`, expected `Upsert` or `Cancel` at line 1 column 16"},
      {R"(["Upsert"])",
       "invalid length 1, expected adjacently tagged enum ScheduleMessage at line 1 column 10"},
  });
  // Seven values end just before detail, the last required field, so both the object and the array
  // form are one field short.
  expect_errors<ScheduleNotice>({
      {R"({"id":"j","sourceName":"s","fileCount":1,"totalBytes":2,"dueAt":3,"createdAt":4,"status":"Scheduled"})",
       "missing field `detail` at line 1 column 101"},
      {R"(["j","s",1,2,3,4,"Scheduled"])",
       "invalid length 7, expected struct ScheduleNotice with 11 elements at line 1 column 29"},
  });
  expect_errors<CancellationAck>({
      {"[]", "invalid length 0, expected struct CancellationAck with 1 element at line 1 column 2"},
      {R"({"id":"j","id":"j"})", "duplicate field `id` at line 1 column 14"},
  });
  expect_errors<CancellationKey>({
      {R"(["p"])",
       "invalid length 1, expected struct CancellationKey with 2 elements at line 1 column 5"},
  });
}

TEST(ScheduleMessages, CancellationKeysAreDistinctByBothIds) {
  // The third key repeats the first and is dropped, while the same job under another peer stays
  // separate. An ordering that looked at one id alone would leave a single entry or merge
  // different jobs.
  const std::set<CancellationKey> keys{{"peer-a", "job"}, {"peer-b", "job"}, {"peer-a", "job"}};
  EXPECT_EQ(keys.size(), 2u);
}

}  // namespace
}  // namespace halcyonbay::models
