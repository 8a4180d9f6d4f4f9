/*
 * Covers a PairedDevice in its stored form and at the moment it is created. Eight fields are
 * required and five settings are optional, so that records written without the settings can still
 * be read. The tests build their inputs around one shared fragment of required keys and compare
 * the result with a device that has only those eight fields set. The last test follows
 * newly_paired, which turns a peer's DeviceHello and the connection details into a record.
 */
#include "models/paired_device.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/codec/codec.hpp"
#include "models/kept_text.hpp"
#include "testing/record_testing.hpp"
#include "testing/samples.hpp"

namespace halcyonbay::models {
namespace {

using testing::read_error;
using testing::read_ok;

// Holds the keys without the enclosing braces, so a test can put further keys before or after
// them.
constexpr std::string_view kRequiredDevice =
    R"("id":"d","displayName":"n","os":"linux","publicKey":"k","fingerprint":"f",)"
    R"("address":"a","pairedAt":1,"lastSeen":2)";

// Matches kRequiredDevice value by value and leaves the five settings at the struct's own initial
// values. Comparing it with a record that was read proves that those initial values and the
// reader's defaults agree, so both must change together.
PairedDevice stored_before_settings() {
  PairedDevice device;
  device.id = "d";
  device.display_name = "n";
  device.os = "linux";
  device.public_key = "k";
  device.fingerprint = "f";
  device.address = "a";
  device.paired_at = 1;
  device.last_seen = 2;
  return device;
}

TEST(PairedDevice, SurvivesWritingAndReading) {
  testing::expect_round_trip(testing::sample_paired_device());
  testing::expect_round_trip(stored_before_settings());
  testing::expect_round_trip(
      std::vector{testing::sample_paired_device(), stored_before_settings()});
}

TEST(PairedDevice, RecordsFromBeforeTheSettingsTakeTheReadersDefaults) {
  const auto device = read_ok<PairedDevice>("{" + std::string(kRequiredDevice) + "}");
  EXPECT_EQ(device, stored_before_settings());
  EXPECT_TRUE(device.enabled);
  // A record without a policy reads as AlwaysAllow, whereas newly_paired sets AskEveryTime.
  // Changing this default would alter the behaviour of devices that are already stored.
  EXPECT_EQ(device.incoming_policy, IncomingPolicy::AlwaysAllow);
  EXPECT_EQ(device.connection_mode, ConnectionMode::Both);
  EXPECT_EQ(device.receive_destination_id, std::nullopt);
  EXPECT_FALSE(device.allow_folder_access);
  // Writing the record back adds the five settings after the required keys, so the defaults become
  // explicit values from then on.
  EXPECT_EQ(codec::to_json(device),
            "{" + std::string(kRequiredDevice) +
                R"(,"enabled":true,"incomingPolicy":"always-allow","connectionMode":"both",)"
                R"("receiveDestinationId":null,"allowFolderAccess":false})");
  // Eight of thirteen array positions are enough, because the remaining five are the settings.
  EXPECT_EQ(read_ok<PairedDevice>(R"(["d","n","linux","k","f","a",1,2])"), device);
  EXPECT_EQ(
      read_ok<PairedDevice>("{\"receiveDestinationId\":null," + std::string(kRequiredDevice) + "}"),
      device);
  const auto chosen =
      read_ok<PairedDevice>(R"({"incomingPolicy":"ask-every-time","connectionMode":"send-only",)" +
                            std::string(kRequiredDevice) + "}");
  EXPECT_EQ(chosen.incoming_policy, IncomingPolicy::AskEveryTime);
  EXPECT_EQ(chosen.connection_mode, ConnectionMode::SendOnly);
}

TEST(PairedDevice, RefusesBadRecords) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string rest = "," + std::string(kRequiredDevice) + "}";
  // The first text lacks both id and lastSeen, and the error names id, the earlier field. Variant
  // names are case-sensitive. A null policy is refused at the first character of null, column 19,
  // rather than taken as absent, unlike receiveDestinationId, where null means none.
  const Case cases[] = {
      {R"({"displayName":"n","os":"linux","publicKey":"k","fingerprint":"f","address":"a","pairedAt":1})",
       "missing field `id` at line 1 column 93"},
      {R"({"id":"d","displayName":"n","os":"linux","publicKey":"k","fingerprint":"f","address":"a","pairedAt":1})",
       "missing field `lastSeen` at line 1 column 102"},
      {R"({"incomingPolicy":"Ask-Every-Time")" + rest,
       "unknown variant `Ask-Every-Time`, expected one of `always-allow`, `ask-every-time`, "
       "`block` at line 1 column 34"},
      {R"({"incomingPolicy":null)" + rest, "expected value at line 1 column 19"},
      {R"({"enabled":"yes")" + rest,
       "invalid type: string \"yes\", expected a boolean at line 1 column 16"},
      {R"(["d","n","linux","k","f","a",1])",
       "invalid length 7, expected struct PairedDevice with 13 elements at line 1 column 31"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_error<PairedDevice>(c.text), c.error) << c.text;
}

TEST(PairedDevice, ANewPairingAsksEveryTime) {
  DeviceHello hello{"3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a", "Studio iMac", "linux", 50412};
  PairedDevice device =
      newly_paired(hello, "192.168.1.24",
                   "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=", "1A:2B:3C:4D:5E:6F:70:81:92:A3",
                   1'717'000'000);
  // The address joins the given host with the port from the hello, and the single time passed in
  // fills both paired_at and last_seen.
  EXPECT_EQ(device, (PairedDevice{
                        .id = hello.id,
                        .display_name = "Studio iMac",
                        .os = "linux",
                        .public_key = "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=",
                        .fingerprint = "1A:2B:3C:4D:5E:6F:70:81:92:A3",
                        .address = "192.168.1.24:50412",
                        .paired_at = 1'717'000'000,
                        .last_seen = 1'717'000'000,
                        .enabled = true,
                        .incoming_policy = IncomingPolicy::AskEveryTime,
                        .connection_mode = ConnectionMode::Both,
                        .receive_destination_id = std::nullopt,
                        .allow_folder_access = false,
                    }));

  // The peer chose its name and operating system: they are kept at a length a person reads.
  hello.display_name = std::string(70'000, 'n');
  // Both texts are longer than the 1024-byte limit.
  hello.os = std::string(2000, 'o');
  device = newly_paired(hello, "192.168.1.24", "key", "AA", 1);
  // The size is exactly the limit because the text is ASCII: 1021 letters plus the 3-byte
  // ellipsis, with no character to step back over.
  EXPECT_EQ(device.display_name.size(), MAX_KEPT_TEXT_BYTES);
  EXPECT_EQ(device.os.size(), MAX_KEPT_TEXT_BYTES);
}

}  // namespace
}  // namespace halcyonbay::models
