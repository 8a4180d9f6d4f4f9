/*
 * Checks how a history record is written and read: the complete form, records holding only the
 * required keys, and input that must be refused. kRequiredRecord and required_record describe the
 * same record, once as JSON text and once as a value, and must be changed together. The error
 * cases put a bad field in front of that text, so that the reader fails before it reaches the good
 * part.
 */
#include "models/transfer_record.hpp"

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

// Nine keys without the surrounding braces, so that a test can wrap them as they are or put other
// keys first. The negative finish time shows that this field is signed, unlike the byte counts.
constexpr std::string_view kRequiredRecord =
    R"("jobId":"j","direction":"Sent","sourceName":"s","peerName":"p","bytesTransferred":1,)"
    R"("filesTransferred":1,"outcome":"Completed","detail":"x","finishedAt":-5)";

// Sets just the nine fields the text above names; the others keep their defaults, which is what
// the reader must produce for missing keys.
TransferRecord required_record() {
  TransferRecord record;
  record.job_id = "j";
  record.direction = "Sent";
  record.source_name = "s";
  record.peer_name = "p";
  record.bytes_transferred = 1;
  record.files_transferred = 1;
  record.outcome = "Completed";
  record.detail = "x";
  record.finished_at = -5;
  return record;
}

TEST(TransferRecord, SurvivesWritingAndReading) {
  testing::expect_round_trip(testing::sample_transfer_record());
  testing::expect_round_trip(required_record());
  testing::expect_round_trip(std::vector{testing::sample_transfer_record(), required_record()});
}

// A record with missing keys reads with defaults, yet writing it back gives 18 keys, with null for
// the two empty optionals.
TEST(TransferRecord, OlderRecordsTakeDefaultsAndAreWrittenWithEveryKey) {
  const auto record = read_ok<TransferRecord>("{" + std::string(kRequiredRecord) + "}");
  EXPECT_EQ(record, required_record());
  EXPECT_EQ(record.record_id, "");
  EXPECT_EQ(codec::to_json(record),
            R"({"recordId":"","reused":{"bytes":0,"files":0},"jobId":"j","direction":"Sent",)"
            R"("sourceName":"s","peerName":"p","localPath":null,"bytesTransferred":1,)"
            R"("filesTransferred":1,"plannedBytes":0,"plannedFiles":0,"outcome":"Completed",)"
            R"("detail":"x","finishedAt":-5,"scheduled":false,"renamedFiles":[],)"
            R"("renamedFileCount":0,"peerId":null})");
  // The positional form holds 14 of the 18 values and ends at the finish time. The last four
  // fields have defaults and may be cut off, but earlier ones need a placeholder, such as the null
  // for the local path.
  EXPECT_EQ(read_ok<TransferRecord>(R"(["",{"bytes":0,"files":0},"j","Sent","s","p",null,1,1,)"
                                    R"(0,0,"Completed","x",-5])"),
            record);
}

TEST(TransferRecord, RefusesBadRecords) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Closes the object opened by each case. In the first case bytesTransferred then occurs twice,
  // but the reader already stops at -1, the 22nd character.
  const std::string rest = "," + std::string(kRequiredRecord) + "}";
  // The empty array reports length 2 because the first two fields, the record id and the reuse
  // figures, have defaults. The third, the job id, is the first that cannot be left out.
  const Case cases[] = {
      {R"({"bytesTransferred":-1)" + rest,
       "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"({"recordId":null)" + rest, "invalid type: null, expected a string at line 1 column 16"},
      {R"({"renamedFiles":[{"source":"a"}])" + rest,
       "missing field `destination` at line 1 column 31"},
      {"[]",
       "invalid length 2, expected struct TransferRecord with 18 elements at line 1 column 2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_error<TransferRecord>(c.text), c.error) << c.text;

  // One unreadable record fails the whole history list.
  const std::string complete = "{" + std::string(kRequiredRecord) + "}";
  // The required record again, minus its outcome. It stands between two good records below, so the
  // failure has to come from the middle of the list.
  const std::string without_outcome =
      R"({"jobId":"j","direction":"Sent","sourceName":"s","peerName":"p","bytesTransferred":1,)"
      R"("filesTransferred":1,"detail":"x","finishedAt":-5})";
  const std::string list = "[" + complete + "," + without_outcome + "," + complete + "]";
  // The error is placed at the closing brace of the second record, where the missing key becomes
  // certain. The sum counts the opening bracket, the first record, the comma and the second
  // record.
  EXPECT_EQ(read_error<std::vector<TransferRecord>>(list),
            format("missing field `outcome` at line 1 column {}",
                   1 + complete.size() + 1 + without_outcome.size()));
}

}  // namespace
}  // namespace halcyonbay::models
