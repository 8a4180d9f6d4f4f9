/*
 * Checks the JSON of a request for an incoming transfer, a record with fourteen fields of which
 * four are optional. It covers equality after a write and a read, the object form with the
 * optional keys absent, and arrays cut off at every length up to the shortest one that reads. The
 * same minimal record is the expected value throughout.
 */
#include "models/incoming_transfer_request.hpp"

#include <gtest/gtest.h>

#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "testing/record_testing.hpp"
#include "testing/samples.hpp"

namespace halcyonbay::models {
namespace {

using testing::read_error;
using testing::read_ok;

// Leaves every optional field empty and keeps the numbers distinct (1, 2, 5), so values landing in
// the wrong field would show.
const IncomingTransferRequest kBare{"r",       "j",          "p",         "n",
                                    "s",       1,            2,           "d",
                                    std::nullopt, std::nullopt, 5,         "Pending",
                                    std::nullopt, std::nullopt};

TEST(IncomingTransferRequest, SurvivesWritingAndReading) {
  testing::expect_round_trip(testing::sample_incoming_request());
  testing::expect_round_trip(kBare);
}

TEST(IncomingTransferRequest, AbsentDestinationsReadAsNoneAndAreWrittenAsNull) {
  const auto request = read_ok<IncomingTransferRequest>(
      R"({"id":"r","jobId":"j","peerId":"p","peerName":"n","sourceName":"s","fileCount":1,)"
      R"("totalBytes":2,"destinationName":"d","requestedAt":5,"status":"Pending"})");
  EXPECT_EQ(request, kBare);
  // Reading and writing aren't symmetric: four absent keys come back as explicit nulls,
  // manifestDigest and previousId included.
  EXPECT_EQ(codec::to_json(request),
            R"({"id":"r","jobId":"j","peerId":"p","peerName":"n","sourceName":"s","fileCount":1,)"
            R"("totalBytes":2,"destinationName":"d","destinationId":null,"destinationPath":null,)"
            R"("requestedAt":5,"status":"Pending","manifestDigest":null,"previousId":null})");
}

TEST(IncomingTransferRequest, RefusesIncompleteRecords) {
  EXPECT_EQ(read_error<IncomingTransferRequest>(
                R"({"id":"r","jobId":"j","peerId":"p","peerName":"n","sourceName":"s",)"
                R"("fileCount":1,"totalBytes":2,"destinationName":"d","requestedAt":5})"),
            "missing field `status` at line 1 column 134");
  // Twelve elements are enough because the last two fields are optional. The nulls at indices 8
  // and 9 stand for destinationId and destinationPath.
  const std::string elements[] = {R"("r")", R"("j")", R"("p")", R"("n")", R"("s")", "1",
                                  "2",      R"("d")", "null",   "null",   "5",      R"("Pending")"};
  std::string text = "[";
  for (std::size_t count = 0; count <= 12; ++count) {
    const std::string array = text + "]";
    if (count == 12) {
      EXPECT_EQ(read_ok<IncomingTransferRequest>(array), kBare);
    } else {
      // Indices 8 and 9 are optional, so an array ending there fails only at index 10, the
      // required requestedAt. Eight elements therefore report "invalid length 10" at column 29,
      // the closing bracket; with eleven, the length is 11.
      const std::size_t position = count >= 8 && count <= 10 ? 10 : count;
      EXPECT_EQ(read_error<IncomingTransferRequest>(array),
                format("invalid length {}, expected struct IncomingTransferRequest with 14 "
                       "elements at line 1 column {}",
                       position, array.size()))
          << array;
      // Runs only while count is below 12, which keeps the index inside elements; the comma is
      // skipped before the first one.
      text += (count > 0 ? "," : "") + elements[count];
    }
  }
}

}  // namespace
}  // namespace halcyonbay::models
