/*
 * Drives the store, confirm and reject steps of a pending pairing directly, with no connection,
 * and passes the time in as a number so that expiry is exact to the second. Tests store a peer
 * record under one fixed comparison string, act on the id that storing returns, and look for the
 * effect in the pending list, the device's peers and the recorded events. The fixture gives each
 * test its own device, so nothing pending carries over.
 */
#include "network/pairing_pending.hpp"

#include <gtest/gtest.h>

#include "support/recording_event_sink.hpp"
#include "testing/test_device.hpp"

namespace halcyonbay::network {
namespace {

using testing::fabricated_peer;
using testing::TestDevice;

// The other times are offsets from this one: a pairing stored here can still be confirmed at +600
// and has expired at +601.
constexpr std::int64_t kPendingNow = 1'700'000'000;
constexpr std::string_view kSas = "8DAF-2870-F0ED-CEAC";

class PendingPairingTest : public ::testing::Test {
 protected:
  // Returns the new pending id. Storing the same peer again adds another entry rather than
  // replacing the first, which the purge test counts on.
  std::string store(const models::PairedDevice& peer, std::int64_t at = kPendingNow) {
    return TestDevice::require(store_pending_pairing_at(device.state, peer, std::string(kSas), at));
  }
  std::size_t pending_count() const {
    return TestDevice::require(device.state->pending_pairings.snapshot()).size();
  }

  TestDevice device{"Ana"};
  ::test_support::RecordingEventSink events;
  models::PairedDevice ben = fabricated_peer("b7e0c5a2-1111-4222-8333-944455556666", "Ben");
};

TEST_F(PendingPairingTest, ConfirmingWithTheSasAddsTheDeviceOnce) {
  const std::string id = store(ben);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(device.peers().empty()) << "pending is not paired";

  auto confirmed = confirm_pairing_at(device.state, events, id, kSas, kPendingNow + 600);
  ASSERT_TRUE(confirmed) << confirmed.error().message;
  EXPECT_EQ(*confirmed, ben);
  ASSERT_EQ(device.peers().size(), 1u);
  EXPECT_EQ(device.peers()[0].id, ben.id);
  EXPECT_EQ(events.names(), std::vector<std::string>{"devices-changed"});
  EXPECT_NE(device.dir.read("data/state.json").find(ben.public_key), std::string::npos) << "saved";

  // The first confirmation used up the id, so a repeat within the valid time reads as expired and
  // adds no second peer.
  auto again = confirm_pairing_at(device.state, events, id, kSas, kPendingNow + 600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, PAIRING_EXPIRED_MESSAGE);
}

TEST_F(PendingPairingTest, AFailedConfirmationEndsThePendingPairing) {
  struct Case {
    std::string_view sas;
    std::int64_t at;
    std::string_view error;
  };
  // One wrong last character, the right letters in lower case (the comparison is case-sensitive),
  // and the right string one second too late.
  for (const Case& c : {Case{"8DAF-2870-F0ED-CEAD", kPendingNow, PAIRING_SAS_CHANGED_MESSAGE},
                        Case{"8daf-2870-f0ed-ceac", kPendingNow, PAIRING_SAS_CHANGED_MESSAGE},
                        Case{kSas, kPendingNow + 601, PAIRING_EXPIRED_MESSAGE}}) {
    // Each round stores anew, because the failed confirmation before it removed its own entry.
    const std::string id = store(ben);
    auto confirmed = confirm_pairing_at(device.state, events, id, c.sas, c.at);
    ASSERT_FALSE(confirmed);
    EXPECT_EQ(confirmed.error().message, c.error);
    EXPECT_EQ(pending_count(), 0u);
  }
  EXPECT_TRUE(device.peers().empty());
  EXPECT_TRUE(events.names().empty());
}

TEST_F(PendingPairingTest, StoringPurgesOnlyExpiredPairings) {
  store(ben, kPendingNow);
  store(ben, kPendingNow + 100);
  store(ben, kPendingNow + 600);  // the first expires at this very second and stays
  EXPECT_EQ(pending_count(), 3u);
  // The first entry ran out after +600 and is purged; those from +100 and +600 last until +700 and
  // +1200. So 3 - 1 + 1 leaves 3.
  store(ben, kPendingNow + 601);
  EXPECT_EQ(pending_count(), 3u);
}

TEST_F(PendingPairingTest, RejectingForgetsThePairingAndAnUnknownIdIsNoError) {
  const std::string id = store(ben);
  EXPECT_TRUE(reject_pairing(device.state, id));
  EXPECT_EQ(pending_count(), 0u);
  EXPECT_TRUE(reject_pairing(device.state, "no-such-id"));
}

TEST_F(PendingPairingTest, ARePairingWithAnotherKeyIsRefusedAndTheOldRecordStays) {
  device.add_peer(ben);
  models::PairedDevice impostor = fabricated_peer(ben.id, "Ben (new)");
  const std::string id = store(impostor);
  auto confirmed = confirm_pairing_at(device.state, events, id, kSas, kPendingNow);
  ASSERT_FALSE(confirmed);
  // Searching from position 0 and expecting 0 tests for a prefix, so the rest of the message stays
  // free.
  EXPECT_EQ(confirmed.error().message.rfind("Pairing stopped: device ID " + ben.id, 0), 0u)
      << confirmed.error().message;
  ASSERT_EQ(device.peers().size(), 1u);
  EXPECT_EQ(device.peers()[0], ben);
  EXPECT_TRUE(events.names().empty());
}

}  // namespace
}  // namespace halcyonbay::network
