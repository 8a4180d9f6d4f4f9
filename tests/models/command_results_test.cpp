/*
 * Checks the JSON form of the records that report command results and progress. Fully filled
 * values first go through a write and a read and must come back equal, then small values are
 * compared with their exact text, which fixes key names, key order and the treatment of nulls and
 * empty lists. The last test covers how a drawn number and a time become a pairing code. Each test
 * builds its own values, so they can run in any order.
 */
#include "models/command_results.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "testing/record_testing.hpp"
#include "testing/samples.hpp"

namespace halcyonbay::models {
namespace {

using testing::expect_round_trip;

TEST(CommandResults, RecordsSurviveWritingAndReading) {
  // The byte count is 3 * 2^30, which is above the signed 32-bit maximum of 2,147,483,647, so a
  // narrower signed integer anywhere on the path would break equality.
  expect_round_trip(TransferResult{{4096, 1},
                                   "6f1c2b8e-4a59-4f0e-9c3d-1b2a3c4d5e6f",
                                   true,
                                   false,
                                   3'221'225'472,
                                   412,
                                   "Every file was hashed while copying and durably synced",
                                   {{"a:b.txt", "a_b.txt"}}});
  // The link notes contain a middle dot, so this also covers multi-byte UTF-8 text inside a list
  // of strings.
  expect_round_trip(
      SelectionSummary{"2 selected items",
                       413,
                       3'221'229'568,
                       {"/home/ana/project/.env", "/home/ana/.ssh/id_rsa"},
                       2,
                       {"/home/ana/project/latest · linked folder",
                        "/home/ana/project/old · broken link (No such file or directory)"}});
  expect_round_trip(DeviceInfo{"3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a", "Ana's ThinkPad",
                               std::string(THIS_DEVICE_OS), "1A:2B:3C:4D:5E:6F:70:81:92:A3",
                               50412});
  expect_round_trip(make_pairing_code(731'904, 1'717'000'000));
  // Here the optional device, pendingId and sas all hold values; the test below covers the same
  // record with all three empty.
  expect_round_trip(PairingResult{false, testing::sample_paired_device(),
                                  std::string(PAIRING_COMPARE_MESSAGE),
                                  "5b0f3c1e-8d2a-4f6b-9e7c-0a1b2c3d4e5f", "482 913"});
  // The vector's element type is deduced as DiscoveredDevice, so this checks a bare JSON array at
  // the top level and not just single objects.
  expect_round_trip(std::vector{
      DiscoveredDevice{"3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a", "Studio iMac", "linux",
                       "192.168.1.24:50412", "", 1'717'000'100},
      DiscoveredDevice{"a1b2c3d4", std::string(UNKNOWN_DEVICE_NAME), std::string(UNKNOWN_DEVICE_OS),
                       "192.168.1.30:49152", "", 1'717'000'101}});
  expect_round_trip(TransferProgress{65'536, "j", "Sent", "Transferring", "Holiday photos",
                                     "Studio iMac", "Holiday photos/IMG_0042.HEIC", 1'048'576,
                                     3'221'225'472, 3, 412,
                                     "Sending Holiday photos to Studio iMac"});
  expect_round_trip(DestinationApprovalRequested{"Studio iMac", "r-1", "d-1", 1'760'000'600});
}

TEST(CommandResults, WritesNullsAndEmptyListsInPlace) {
  // An empty optional is written as null and its key stays in place, so a consumer can count on
  // all five keys being there.
  EXPECT_EQ(codec::to_json(PairingResult{false, std::nullopt, "m", std::nullopt, std::nullopt}),
            R"({"paired":false,"device":null,"message":"m","pendingId":null,"sas":null})");
  // Calling the helper instead of filling the record by hand also pins what it sets: queued true,
  // completed false, zero counts and no renamed files.
  EXPECT_EQ(codec::to_json(queued_transfer_result("j", "Waiting for Studio iMac to come online")),
            R"({"reused":{"bytes":0,"files":0},"jobId":"j","completed":false,"queued":true,)"
            R"("bytesTransferred":0,"filesTransferred":0,)"
            R"("message":"Waiting for Studio iMac to come online","renamedFiles":[]})");
  // The expected text spells out the two placeholder strings, so rewording either constant fails
  // here. An empty fingerprint is written as "" and not as null.
  EXPECT_EQ(codec::to_json(DiscoveredDevice{"s", std::string(UNKNOWN_DEVICE_NAME),
                                            std::string(UNKNOWN_DEVICE_OS), "10.0.0.2:1", "", 9}),
            R"({"id":"s","displayName":"Nearby Halcyonbay device",)"
            R"("os":"Identity shown after secure pairing","address":"10.0.0.2:1",)"
            R"("fingerprint":"","lastSeen":9})");
  EXPECT_EQ(codec::to_json(SelectionSummary{"notes.txt", 1, 42, {}, 0, {"l · linked folder"}}),
            R"({"sourceName":"notes.txt","fileCount":1,"totalBytes":42,"sensitiveFiles":[],)"
            R"("linkedFileCount":0,"skippedLinks":["l · linked folder"]})");
  EXPECT_EQ(codec::to_json(DeviceInfo{"d", "n", "linux", "f", 0}),
            R"({"id":"d","displayName":"n","os":"linux","fingerprint":"f","listenPort":0})");
  EXPECT_EQ(codec::to_json(DestinationApprovalRequested{"Studio iMac", "r", "d", 600}),
            R"({"peerName":"Studio iMac","requestId":"r","peerId":"d","expiresAt":600})");
  // The key order is the described field order, so payloadDelta comes first, and zero counts and
  // the empty currentFile are still written.
  EXPECT_EQ(codec::to_json(TransferProgress{0, "j", "Local", "Checking", "s", "p", "", 0, 10, 0, 1,
                                            "Checking the destination"}),
            R"({"payloadDelta":0,"jobId":"j","direction":"Local","status":"Checking",)"
            R"("sourceName":"s","peerName":"p","currentFile":"","bytesDone":0,"totalBytes":10,)"
            R"("filesDone":0,"totalFiles":1,"message":"Checking the destination"})");
}

TEST(CommandResults, PairingCodesKeepSixDigitsAndLastTenMinutes) {
  struct Case {
    std::uint32_t drawn;
    std::string_view code;
  };
  // The cases sit on both sides of the padding limit: 99,999 needs one leading zero, 100,000 needs
  // none, and 0 must still give six characters.
  for (const Case c : {Case{42, "000042"}, Case{0, "000000"}, Case{99'999, "099999"},
                       Case{100'000, "100000"}, Case{999'999, "999999"}}) {
    // The expiry is the given time plus 600 seconds, so 1,000 becomes 1,600. PairingCode is in
    // parentheses because the preprocessor would otherwise split the macro argument at the comma
    // between the braces.
    EXPECT_EQ(make_pairing_code(c.drawn, 1'000), (PairingCode{std::string(c.code), 1'600}));
  }
  EXPECT_EQ(codec::to_json(make_pairing_code(42, 1'000)), R"({"code":"000042","expiresAt":1600})");
}

}  // namespace
}  // namespace halcyonbay::models
