/*
 * Pins the JSON form of the transfer control messages: a variant written as an object with a type
 * tag and, for messages that carry something, a data member. One group of tests writes values and
 * compares exact text, another reads looser forms that must still be accepted, and the last checks
 * the full error text and position for refused input. The round trip over every_variant ties the
 * two directions together. The order of the variant's alternatives matters here, because values
 * are matched to it by index.
 */
#include "models/transfer_control.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/codec/codec.hpp"
#include "testing/record_testing.hpp"
#include "testing/samples.hpp"

namespace halcyonbay::models {
namespace {

namespace tc = transfer_control;
using testing::expect_errors;
using testing::read_ok;

// 64 hex characters, as long as a SHA-256 digest. The codec does not insist on that length: other
// cases below write and read a digest of just "ab".
constexpr std::string_view kSha =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Fills the fields that bare_report leaves at their defaults, so the round trip also covers a
// non-empty issue list and rename list.
preflight::PreflightReport sample_report() {
  return preflight::PreflightReport{
      .destination = "Halcyonbay Received",
      .files = 412,
      .bytes = 3'221'225'472,
      .available_bytes = 120'000'000'000,
      .required_bytes = 3'221'225'472,
      .existing_files = 2,
      .issues = {"Holiday photos/IMG_0001.HEIC already exists and will be kept beside the new "
                 "copy"},
      .renamed_file_count = 1,
      .renamed_files = {{"Holiday photos/Beach: day 1.jpg", "Holiday photos/Beach_ day 1.jpg"}},
  };
}

// One value of every variant, in variant order.
std::vector<TransferControl> every_variant() {
  // Shared by four of the values below: inside the resume and preflight batches, inside
  // CompareEntry, and on its own. Alone it is the Entry message, since the variant holds a
  // TransferEntry directly; the start and the report are held directly too, under the tags Start
  // and PreflightResult.
  const TransferEntry file{"Holiday photos/IMG_0042.HEIC", 2'483'117, false};
  return {
      tc::trusted_auth(),
      testing::sample_transfer_start(),
      tc::IncomingApproval{false, true, "Waiting for Studio iMac to allow this transfer"},
      tc::RenameEntries{{{"a:b.txt", "a_b.txt"}, {"c?.txt", "c_.txt"}}, true},
      tc::ResumeState{1'048'576, 3, "Resuming from a saved checkpoint", {4096, 1}},
      tc::ResumeEntries{{file, {"Holiday photos", 0, true}}, false},
      tc::PreparationProgress{"Checking saved files (3 of 12)"},
      tc::PreflightEntries{{file}, true},
      tc::PreflightBatchAck{},
      sample_report(),
      tc::PreflightBlocked{"Pre-transfer checks need attention: Not enough free space"},
      file,
      tc::CompareEntry{file, std::string(kSha)},
      tc::EntryReused{},
      tc::EntryReady{65'536, false},
      tc::FileEnd{std::string(kSha)},
      tc::FileAck{false, "The received file did not match its SHA-256"},
      tc::Finish{},
      tc::Complete{true, "Transfer verified", "Halcyonbay Received", {8192, 2}},
      tc::KeepAlive{},
      tc::SenderPaused{true},
      tc::Cancel{},
  };
}

// A new alternative needs a value at its own place in every_variant and a higher count here. The
// count catches a forgotten value, and the index check catches one in the wrong place.
TEST(TransferControl, EveryVariantSurvivesWritingAndReading) {
  const auto values = every_variant();
  // An ASSERT, because the loop would otherwise pass quietly over a list that is too short.
  ASSERT_EQ(values.size(), 22u);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // index() is the position of the active alternative, so this fails when an initializer
    // converts to a different alternative than intended, or when the alternatives are reordered.
    EXPECT_EQ(values[i].index(), i);
    testing::expect_round_trip(values[i]);
  }
}

// An empty batch with done set still has to travel, since it is how a sender with nothing to list
// can say that the list is over.
TEST(TransferControl, EmptyBatchesAreWrittenLikeAnyOther) {
  // Each element is spelled out as a TransferControl because a braced list in a range-for needs
  // one common element type.
  for (const TransferControl& value : {TransferControl{tc::RenameEntries{{}, true}},
                                       TransferControl{tc::PreflightEntries{{}, true}},
                                       TransferControl{tc::ResumeEntries{{}, true}}})
    testing::expect_round_trip(value);
  // The empty list appears as [] and is not left out.
  EXPECT_EQ(codec::to_json(TransferControl{tc::RenameEntries{{}, true}}),
            R"({"type":"RenameEntries","data":{"renames":[],"done":true}})");
}

// Messages without contents are written with the tag alone and no data key. Those with contents
// write each field, even at its default: an empty optional becomes null, an empty list [], and an
// unset protocol version 0. Key order is part of the comparison. Key style differs by message: the
// preflight report uses camel case, while the other messages with multi-word keys use underscores.
TEST(TransferControl, WritesTheExactEnvelope) {
  struct Case {
    TransferControl value;
    std::string_view json;
  };
  // The value column is a TransferControl, so each initializer converts to the alternative it
  // names. The codec therefore sees the variant and writes the envelope, not the bare struct.
  const Case cases[] = {
      {tc::trusted_auth(),
       R"({"type":"Auth","data":{"accepted":true,"message":"Trusted device","protocol_version":12}})"},
      {tc::KeepAlive{}, R"({"type":"KeepAlive"})"},
      {tc::PreflightBatchAck{}, R"({"type":"PreflightBatchAck"})"},
      {tc::EntryReused{}, R"({"type":"EntryReused"})"},
      {tc::Finish{}, R"({"type":"Finish"})"},
      {tc::Cancel{}, R"({"type":"Cancel"})"},
      {tc::Auth{false, "", 0},
       R"({"type":"Auth","data":{"accepted":false,"message":"","protocol_version":0}})"},
      {tc::ResumeState{0, 0, "", {}},
       R"({"type":"ResumeState","data":{"bytes_done":0,"files_done":0,"message":"","reused":{"bytes":0,"files":0}}})"},
      {TransferEntry{"a.txt", 3, false},
       R"({"type":"Entry","data":{"path":"a.txt","size":3,"directory":false}})"},
      {tc::SenderPaused{false}, R"({"type":"SenderPaused","data":{"paused":false}})"},
      {tc::IncomingApproval{true, false, "Allowed"},
       R"({"type":"IncomingApproval","data":{"accepted":true,"pending":false,"message":"Allowed"}})"},
      {tc::ResumeEntries{{{"a", 1, false}}, true},
       R"({"type":"ResumeEntries","data":{"entries":[{"path":"a","size":1,"directory":false}],"done":true}})"},
      {tc::PreparationProgress{"Hashing a.txt"},
       R"({"type":"PreparationProgress","data":{"message":"Hashing a.txt"}})"},
      {tc::PreflightEntries{{}, false},
       R"({"type":"PreflightEntries","data":{"entries":[],"done":false}})"},
      {tc::PreflightBlocked{"m"}, R"({"type":"PreflightBlocked","data":{"message":"m"}})"},
      {tc::CompareEntry{{"a", 1, false}, "ab"},
       R"({"type":"CompareEntry","data":{"entry":{"path":"a","size":1,"directory":false},"sha256":"ab"}})"},
      {tc::EntryReady{7, true}, R"({"type":"EntryReady","data":{"offset":7,"completed":true}})"},
      {tc::FileEnd{"ab"}, R"({"type":"FileEnd","data":{"sha256":"ab"}})"},
      {tc::FileAck{true, "ok"}, R"({"type":"FileAck","data":{"accepted":true,"message":"ok"}})"},
      {tc::Complete{true, "m", "d", {1, 2}},
       R"({"type":"Complete","data":{"accepted":true,"message":"m","destination":"d","reused":{"bytes":1,"files":2}}})"},
      {testing::bare_report("Inbox", 1, 2, 3, 4),
       R"({"type":"PreflightResult","data":{"destination":"Inbox","files":1,"bytes":2,"availableBytes":3,"requiredBytes":4,"existingFiles":0,"issues":[],"renamedFileCount":0,"renamedFiles":[]}})"},
      {testing::bare_start("j", "s", 1, 2),
       R"({"type":"Start","data":{"job_id":"j","source_name":"s","total_files":1,"total_bytes":2,"scheduled":false,"schedule_id":null,"protocol_version":0,"destination_id":null,"destination_path":null,"rename_count":0,"renames":[]}})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(codec::to_json(c.value), c.json);
  // Pins the compact length, which leaves no room for whitespace. KeepAlive is 20 bytes: two
  // braces, 6 for the quoted key, a colon and 11 for the quoted tag.
  EXPECT_EQ(codec::to_json(TransferControl{tc::trusted_auth()}).size(), 89u);
  EXPECT_EQ(codec::to_json(TransferControl{tc::KeepAlive{}}).size(), 20u);
}

// Reading is more lenient than writing. Type and data may come in either order, unknown keys are
// skipped even when nested, and the envelope may be a two-element array. A message without
// contents accepts a null data or none, and its tag may be a one-key object holding null. Fields
// with a default may be missing, so Auth without a protocol version reads as 0.
TEST(TransferControl, ReadsEveryEnvelopeForm) {
  struct Case {
    std::string_view json;
    TransferControl value;
  };
  // Contents may also be positional for Start, Entry and PreflightResult. The values follow the
  // declared field order and the tail may be cut where defaults exist: Start stops after 4 values
  // and the report after 7, and the rest keep their defaults.
  const Case cases[] = {
      {R"({"type":"KeepAlive"})", tc::KeepAlive{}},
      {R"({"type":"KeepAlive","data":null})", tc::KeepAlive{}},
      {R"({"data":null,"type":"KeepAlive"})", tc::KeepAlive{}},
      {R"(["KeepAlive",null])", tc::KeepAlive{}},
      {R"({"type":{"KeepAlive":null}})", tc::KeepAlive{}},
      {R"({"type":"Finish","data":null})", tc::Finish{}},
      {R"({"v":2,"type":"Finish","extra":{"nested":[1,2]}})", tc::Finish{}},
      {R"({"data":{"paused":true},"type":"SenderPaused"})", tc::SenderPaused{true}},
      {R"({"type":"Auth","data":{"accepted":true,"message":"Trusted device"}})",
       tc::Auth{true, "Trusted device", 0}},
      {R"({"type":"ResumeState","data":{"bytes_done":5,"files_done":1,"message":"m"}})",
       tc::ResumeState{5, 1, "m", {}}},
      {R"({"type":"Complete","data":{"accepted":true,"message":"m","destination":"d"}})",
       tc::Complete{true, "m", "d", {}}},
      {R"({"type":"Start","data":["j","s",3,1024]})", testing::bare_start("j", "s", 3, 1024)},
      {R"({"data":["a",1,false],"type":"Entry"})", TransferEntry{"a", 1, false}},
      {R"(["FileEnd",{"sha256":"ab"}])", tc::FileEnd{"ab"}},
      {R"({"type":"PreflightResult","data":["Inbox",1,2,3,4,0,[]]})",
       testing::bare_report("Inbox", 1, 2, 3, 4)},
  };
  // When a text does not read, read_ok has already failed the test and returns a default value, so
  // a second mismatch on the same case is only a consequence.
  for (const auto& c : cases)
    EXPECT_EQ(read_ok<TransferControl>(c.json), c.value) << c.json;
}

// Compares whole messages, so the wording and the column are both fixed. The column counts
// characters up to the point where the reader gave up: in the Finish case 17 characters lead to
// the data key, 7 more cover the key and colon, and the opening brace is number 25. Some cases
// mark the edge of what the previous test accepts: reused may be missing but not null, FileAck
// takes no positional array although Start does, and 65536 is one above the largest u16.
TEST(TransferControl, RefusesMalformedMessages) {
  expect_errors<TransferControl>({
      {R"(["KeepAlive"])",
       "invalid length 1, expected adjacently tagged enum TransferControl at line 1 column 13"},
      {R"({"type":"KeepAlive","data":{}})",
       "invalid type: map, expected unit variant TransferControl::KeepAlive at line 1 column 28"},
      {R"({"type":"Finish","data":{}})",
       "invalid type: map, expected unit variant TransferControl::Finish at line 1 column 25"},
      {R"({"type":"FileEnd"})", "missing field `data` at line 1 column 18"},
      {R"({"type":"Start"})", "missing field `data` at line 1 column 16"},
      {"{}", "missing field `type` at line 1 column 2"},
      {R"({"data":{"sha256":"ab"}})", "missing field `type` at line 1 column 24"},
      {R"({"data":{"paused":true},"type":"SenderPaused","type":"SenderPaused"})",
       "duplicate field `type` at line 1 column 52"},
      {R"({"type":"Auth","data":{"accepted":true,"message":"Trusted device","protocol_version":65536}})",
       "invalid value: integer `65536`, expected u16 at line 1 column 90"},
      {R"({"type":"ResumeState","data":{"bytes_done":1,"files_done":1,"message":"m","reused":null}})",
       "invalid type: null, expected struct ReuseStats at line 1 column 87"},
      {R"({"type":"ResumeState","data":{"files_done":1,"message":"m"}})",
       "missing field `bytes_done` at line 1 column 59"},
      {R"({"type":"FileAck","data":[true,"ok"]})",
       "invalid type: sequence, expected struct variant TransferControl::FileAck at line 1 "
       "column 26"},
      {R"({"type":"Entry","data":{"path":"a","size":1}})",
       "missing field `directory` at line 1 column 44"},
      {R"({"type":7})",
       "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      {R"({"type":"keepAlive"})",
       "unknown variant `keepAlive`, expected one of `Auth`, `Start`, `IncomingApproval`, "
       "`RenameEntries`, `ResumeState`, `ResumeEntries`, `PreparationProgress`, "
       "`PreflightEntries`, `PreflightBatchAck`, `PreflightResult`, `PreflightBlocked`, `Entry`, "
       "`CompareEntry`, `EntryReused`, `EntryReady`, `FileEnd`, `FileAck`, `Finish`, `Complete`, "
       "`KeepAlive`, `SenderPaused`, `Cancel` at line 1 column 19"},
      {R"({"type":"Finish"} {"type":"Finish"})", "trailing characters at line 1 column 19"},
  });
  // Whitespace around the message is skipped, including line breaks. Only a further value counts
  // as trailing characters, as in the last case above, where the second brace is character 19.
  EXPECT_EQ(read_ok<TransferControl>(" \n{\"type\":\"Finish\"}\r\n\t "),
            TransferControl{tc::Finish{}});
}

}  // namespace
}  // namespace halcyonbay::models
