/*
 * Checks the JSON exchanged about destination folders: requests, responses and the two records
 * that responses carry. Both message kinds are variants written as an envelope, with the
 * alternative's name under type and its content, if it has one, under data. The tests go from
 * equality after a write and a read, through exact output, to the looser forms the reader accepts
 * and the exact errors for those it refuses. The shared constants are never modified, so the tests
 * don't depend on each other.
 */
#include "models/destination_messages.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "models/codec/codec.hpp"
#include "testing/record_testing.hpp"

namespace halcyonbay::models {
namespace {

namespace rq = destination_request;
namespace rs = destination_response;
using testing::expect_errors;
using testing::expect_round_trip;
using testing::read_ok;

// The three flags are enabled, isDefault and browseEnabled, in that order. kPhotos below differs
// in the last two, so a reader that swapped them would be caught.
const ApprovedDestination kDefault{"default", "Default receive folder",
                                   true,      true,
                                   false,     {"3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a"}};
const ApprovedDestination kPhotos{
    "0b7e2d44-91aa-4c1e-8f3a-5d6c7b8a9e10", "Photos inbox", true, false, true, {}};
// Entry paths start at the destination's root and not at the listed folder, hence "2024/Spring"
// inside the listing of "2024". The escaped bytes are the UTF-8 form of one non-ASCII character.
const DestinationFolderListing kListing{
    "0b7e2d44-91aa-4c1e-8f3a-5d6c7b8a9e10",
    "2024",
    {{"Spring", "2024/Spring"}, {"summer \xe2\x98\x80", "2024/summer \xe2\x98\x80"}},
    true};

TEST(DestinationMessages, EveryVariantSurvivesWritingAndReading) {
  // Each element is wrapped in DestinationRequest because a braced list in a range-based for needs
  // a single element type. It also sends every value through the variant's envelope instead of the
  // bare alternative.
  for (const DestinationRequest& request :
       {DestinationRequest{rq::List{}}, DestinationRequest{rq::ListChildren{"default", ""}},
        DestinationRequest{rq::RequestApproval{"5b0f3c1e-8d2a-4f6b-9e7c-0a1b2c3d4e5f"}},
        DestinationRequest{rq::Revoke{"0b7e2d44-91aa-4c1e-8f3a-5d6c7b8a9e10"}}})
    expect_round_trip(request);
  for (const DestinationResponse& response :
       {DestinationResponse{std::vector{kDefault, kPhotos}},
        DestinationResponse{std::vector<ApprovedDestination>{}}, DestinationResponse{kListing},
        DestinationResponse{rs::ApprovalRequested{}},
        DestinationResponse{rs::Rejected{"Too many destination approval requests are pending."}},
        DestinationResponse{rs::Revoked{}}})
    expect_round_trip(response);
  // Passed without the variant, these two are written as plain records with no type or data around
  // them.
  expect_round_trip(kDefault);
  expect_round_trip(kListing);
}

TEST(DestinationMessages, WritesTheExactEnvelope) {
  struct Case {
    DestinationRequest value;
    std::string_view json;
  };
  // Content keys of requests are in snake case (destination_id), while the records inside
  // responses use camel case (destinationId). The two spellings are part of the format and must
  // not be unified.
  const Case requests[] = {
      {rq::List{}, R"({"type":"List"})"},
      {rq::ListChildren{"default", ""},
       R"({"type":"ListChildren","data":{"destination_id":"default","relative_path":""}})"},
      {rq::RequestApproval{"r"}, R"({"type":"RequestApproval","data":{"request_id":"r"}})"},
      {rq::Revoke{"x"}, R"({"type":"Revoke","data":{"destination_id":"x"}})"},
  };
  for (const auto& c : requests)
    EXPECT_EQ(codec::to_json(c.value), c.json);

  // An empty list still writes its data key, unlike a unit variant such as ApprovalRequested
  // below, which has none.
  EXPECT_EQ(codec::to_json(DestinationResponse{std::vector<ApprovedDestination>{}}),
            R"({"type":"Destinations","data":[]})");
  EXPECT_EQ(codec::to_json(DestinationResponse{std::vector{kDefault}}),
            R"({"type":"Destinations","data":[{"id":"default","name":"Default receive folder",)"
            R"("enabled":true,"isDefault":true,"browseEnabled":false,)"
            R"("allowedPeerIds":["3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a"]}]})");
  EXPECT_EQ(codec::to_json(DestinationResponse{DestinationFolderListing{"d", "", {{"A", "A"}}}}),
            R"({"type":"Children","data":{"destinationId":"d","relativePath":"",)"
            R"("entries":[{"name":"A","relativePath":"A"}],"truncated":false}})");
  EXPECT_EQ(codec::to_json(DestinationResponse{rs::ApprovalRequested{}}),
            R"({"type":"ApprovalRequested"})");
  EXPECT_EQ(codec::to_json(DestinationResponse{rs::Rejected{"m"}}),
            R"({"type":"Rejected","data":{"message":"m"}})");
}

TEST(DestinationMessages, ReadsDefaultsAndEnvelopeForms) {
  // Four spellings of one unit variant: data absent, data null, a two-element array of name and
  // content, and the name given as an object with a null value.
  for (std::string_view text : {R"({"type":"List"})", R"({"type":"List","data":null})",
                                R"(["List",null])", R"({"type":{"List":null}})"})
    EXPECT_EQ(read_ok<DestinationRequest>(text), DestinationRequest{rq::List{}}) << text;

  // Only id and name are required. Missing flags read as false and a missing peer list as empty,
  // in the object form and also when an array ends early.
  const ApprovedDestination bare{"x", "n", false, false, false, {}};
  EXPECT_EQ(read_ok<ApprovedDestination>(R"({"id":"x","name":"n"})"), bare);
  EXPECT_EQ(read_ok<ApprovedDestination>(R"(["x","n"])"), bare);
  EXPECT_EQ(read_ok<DestinationFolderListing>(
                R"({"destinationId":"default","relativePath":"","entries":[]})"),
            (DestinationFolderListing{"default", "", {}, false}));
  // The array form also works for a record nested in the envelope's data.
  EXPECT_EQ(read_ok<DestinationResponse>(R"({"type":"Destinations","data":[["x","n"]]})"),
            DestinationResponse{std::vector{bare}});
  // data may come before type, so the content has to be held until the alternative is known. The
  // unknown key hint is ignored.
  EXPECT_EQ(
      read_ok<DestinationRequest>(
          R"({"data":{"relative_path":"a/b","destination_id":"d","hint":1},"type":"ListChildren"})"),
      (DestinationRequest{rq::ListChildren{"d", "a/b"}}));
}

TEST(DestinationMessages, RefusesMalformedMessages) {
  // Columns count from 1. A wrong container is reported at its opening bracket (31), a wrong
  // scalar at its last character (34 for null), and a missing field at the brace closing the
  // object that lacks it.
  expect_errors<DestinationResponse>({
      {R"({"type":"Destinations","data":{}})",
       "invalid type: map, expected a sequence at line 1 column 31"},
      {R"({"type":"Destinations","data":null})",
       "invalid type: null, expected a sequence at line 1 column 34"},
      {R"({"type":"Rejected"})", "missing field `data` at line 1 column 19"},
      {R"({"type":"Accepted"})",
       "unknown variant `Accepted`, expected one of `Destinations`, `Children`, "
       "`ApprovalRequested`, `Rejected`, `Revoked` at line 1 column 18"},
  });
  // The content of Revoke has to be an object; the array form that plain records accept is refused
  // here. Variant names are case-sensitive, so list doesn't match List.
  expect_errors<DestinationRequest>({
      {R"({"type":"ListChildren","data":{"destination_id":"default"}})",
       "missing field `relative_path` at line 1 column 58"},
      {R"({"type":"Revoke","data":["x"]})",
       "invalid type: sequence, expected struct variant DestinationRequest::Revoke at line 1 "
       "column 25"},
      {R"({"type":"list"})",
       "unknown variant `list`, expected one of `List`, `ListChildren`, `RequestApproval`, "
       "`Revoke` at line 1 column 14"},
  });
  expect_errors<ApprovedDestination>({
      {R"(["d"])",
       "invalid length 1, expected struct ApprovedDestination with 6 elements at line 1 column 5"},
      {R"({"id":"x","name":"n","allowedPeerIds":"p"})",
       "invalid type: string \"p\", expected a sequence at line 1 column 41"},
  });
  // entries is required even when there is nothing to list, while truncated may be left out.
  expect_errors<DestinationFolderListing>({
      {R"({"destinationId":"default","relativePath":""})",
       "missing field `entries` at line 1 column 45"},
  });
}

}  // namespace
}  // namespace halcyonbay::models
