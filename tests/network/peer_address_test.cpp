/*
 * Checks which address is chosen for a paired device and when a new one reaches the disk. An
 * address discovered in the session wins over the one in the peer's record; promotion updates the
 * record and writes the state file only if the address changed. The file's text is compared before
 * and after a call, so those tests persist once beforehand.
 */
#include "network/peer_address.hpp"

#include <gtest/gtest.h>

#include "support/device_states.hpp"

namespace halcyonbay::network {
namespace {

using test_support::Device;

TEST(PeerAddress, PrefersTheAddressDiscoveredInThisSession) {
  Device ana("ana"), ben("ben");
  test_support::pair(ana, ben);
  // A copy of the record, so the changing answers below come from the discovered devices alone.
  const auto record = *ana.peer(ben.identity().device_id);
  EXPECT_EQ(peer_address(*ana.state, record), "192.0.2.10:40000");

  models::DiscoveredDevice seen;
  seen.id = record.id;
  seen.address = "192.0.2.77:41000";
  (void)(*ana.state)->discovered_devices.with_write([&](auto& d) { d[seen.id] = seen; });
  EXPECT_EQ(peer_address(*ana.state, record), "192.0.2.77:41000");

  (void)(*ana.state)->discovered_devices.with_write([](auto& d) { d.clear(); });  // session over
  EXPECT_EQ(peer_address(*ana.state, record), "192.0.2.10:40000");
}

TEST(PeerAddress, PromotionSavesOnlyAChangedAddress) {
  Device ana("ana"), ben("ben");
  test_support::pair(ana, ben);
  (void)ana.state->persist();
  const std::string id = ben.identity().device_id;
  const std::string saved = ana.dir.read("data/state.json");

  // Same address: last seen moves in memory, the file stays as it was.
  ASSERT_TRUE(promote_peer_address(*ana.state, id, "192.0.2.10:40000").ok());
  EXPECT_GT(ana.peer(id)->last_seen, 1'700'000'000);
  EXPECT_EQ(ana.dir.read("data/state.json"), saved);

  // A new address is saved, and dialled from then on.
  ASSERT_TRUE(promote_peer_address(*ana.state, id, "192.0.2.11:40001").ok());
  EXPECT_NE(ana.dir.read("data/state.json").find("192.0.2.11:40001"), std::string::npos);
  EXPECT_EQ(peer_address(*ana.state, *ana.peer(id)), "192.0.2.11:40001");
}

TEST(PeerAddress, PromotingAnUnknownDeviceChangesNothing) {
  Device ana("ana");
  (void)ana.state->persist();
  const std::string saved = ana.dir.read("data/state.json");
  // An unknown id counts as success, but no peer is created for it and nothing is written.
  EXPECT_TRUE(promote_peer_address(*ana.state, "no-such-device", "192.0.2.1:1").ok());
  EXPECT_EQ(ana.dir.read("data/state.json"), saved);
  EXPECT_TRUE(ana.state->inner()->persisted.snapshot()->peers.empty());
}

}  // namespace
}  // namespace halcyonbay::network
