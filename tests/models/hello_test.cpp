/*
 * Checks the JSON of the records two devices use to introduce themselves and pair. A claim and a
 * response each embed a DeviceHello, so the tests cover that record alone and nested. They move
 * from equality after a write and a read to exact text, then to the positional array form, and
 * last to the errors for missing, mistyped or out-of-range fields.
 */
#include "models/hello.hpp"

#include <gtest/gtest.h>

#include "models/codec/codec.hpp"
#include "testing/record_testing.hpp"

namespace halcyonbay::models {
namespace {

using testing::expect_errors;
using testing::read_ok;

const DeviceHello kHello{"3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a", "Ana's ThinkPad",
                         std::string(THIS_DEVICE_OS), 50412};

TEST(Hello, RecordsSurviveWritingAndReading) {
  testing::expect_round_trip(kHello);
  // The code is a string, so its leading zeros survive; as a number, 004219 would come back as
  // 4219.
  testing::expect_round_trip(PairClaim{"004219", kHello});
  testing::expect_round_trip(PairResponse{
      true, "Pairing code accepted; compare the verification code on both computers", kHello});
  testing::expect_round_trip(
      PairResponse{false, "That pairing code is invalid or expired", kHello});
}

// These keys are in snake case, unlike the camel-case displayName and listenPort of DeviceInfo, so
// the two records can't stand in for each other.
TEST(Hello, WritesEveryKeyEvenAZeroPort) {
  EXPECT_EQ(codec::to_json(DeviceHello{"d", "Ana's ThinkPad", "linux", 0}),
            R"({"id":"d","display_name":"Ana's ThinkPad","os":"linux","listen_port":0})");
  EXPECT_EQ(
      codec::to_json(PairClaim{"000042", DeviceHello{"d", "n", "linux", 7}}),
      R"({"code":"000042","device":{"id":"d","display_name":"n","os":"linux","listen_port":7}})");
  EXPECT_EQ(codec::to_json(PairResponse{false, "That pairing code is invalid or expired",
                                        DeviceHello{"d", "n", "linux", 7}}),
            R"({"accepted":false,"message":"That pairing code is invalid or expired",)"
            R"("device":{"id":"d","display_name":"n","os":"linux","listen_port":7}})");
}

// Array elements follow the described field order. The outer and inner record choose their form
// independently: the claim is an array holding an object, the response an array holding an array.
TEST(Hello, ReadsTheArrayForms) {
  EXPECT_EQ(read_ok<DeviceHello>(R"(["d","n","linux",50412])"),
            (DeviceHello{"d", "n", "linux", 50412}));
  EXPECT_EQ(read_ok<PairClaim>(
                R"(["000042",{"id":"d","display_name":"n","os":"linux","listen_port":1}])"),
            (PairClaim{"000042", DeviceHello{"d", "n", "linux", 1}}));
  EXPECT_EQ(read_ok<PairResponse>(R"([false,"m",["d","n","windows",1]])"),
            (PairResponse{false, "m", DeviceHello{"d", "n", "windows", 1}}));
}

TEST(Hello, RefusesIncompleteOrMistypedRecords) {
  // 65536 is one above the largest 16-bit value, 65535, and is refused instead of wrapping to 0.
  // No field has a default, so an array of three elements is too short.
  expect_errors<DeviceHello>({
      {R"({"id":"d","display_name":"n","listen_port":1})",
       "missing field `os` at line 1 column 45"},
      {R"({"id":"d","display_name":"n","os":"linux","listen_port":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 61"},
      {R"(["d","n","linux"])",
       "invalid length 3, expected struct DeviceHello with 4 elements at line 1 column 17"},
  });
  expect_errors<PairResponse>({
      {R"({"accepted":false,"message":"That pairing code is invalid or expired"})",
       "missing field `device` at line 1 column 70"},
      {R"({"accepted":"yes","message":"m","device":["d","n","linux",1]})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 17"},
  });
  // The missing listen_port is reported at column 68, the brace closing the inner device, not at
  // column 69, which closes the claim. A numeric code is refused and not converted to text.
  expect_errors<PairClaim>({
      {R"({"code":"012345","device":{"id":"d","display_name":"n","os":"linux"}})",
       "missing field `listen_port` at line 1 column 68"},
      {R"({"code":12345,"device":["d","n","linux",1]})",
       "invalid type: integer `12345`, expected a string at line 1 column 13"},
  });
}

}  // namespace
}  // namespace halcyonbay::models
