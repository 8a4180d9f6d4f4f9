/*
 * Checks two short values derived from key material: the discovery token two paired devices
 * compute for a session, and the pairing code text made from a hash. The token tests build an
 * identity and a peer record from chosen keys and compare the results from both sides of the pair.
 * Each derivation is also compared with a fixed result, so a change that stays consistent with
 * itself still shows.
 */
#include "network/discovery_token.hpp"

#include <gtest/gtest.h>

#include "network/pairing_sas.hpp"
#include "platform/crypto/base64.hpp"
#include "testing/test_device.hpp"

namespace halcyonbay::network {
namespace {

using testing::fabricated_peer;
using testing::TestDevice;

constexpr std::string_view kSession = "0123456789abcdef0123456789abcdef";

state::LocalIdentity identity_with_key(std::vector<std::uint8_t> key) {
  state::LocalIdentity identity;
  identity.device_id = "own";
  identity.public_key = std::move(key);
  return identity;
}

// A peer record holds its key as base64 text, whereas an identity holds the raw bytes, so the same
// key has to be encoded here.
models::PairedDevice peer_with_key(const std::vector<std::uint8_t>& key) {
  models::PairedDevice peer = fabricated_peer("peer");
  peer.public_key = platform::crypto::base64_encode(key);
  return peer;
}

TEST(DiscoveryToken, BothDevicesOfAPairComputeTheSameTokenForOneSession) {
  TestDevice ana("Ana"), ben("Ben");
  const auto from_ana = discovery_token(ana.identity(), ben.as_peer(), kSession);
  const auto from_ben = discovery_token(ben.identity(), ana.as_peer(), kSession);
  // Two missing tokens would compare equal, and the lines below dereference this one, so its
  // presence is settled first.
  ASSERT_TRUE(from_ana.has_value());
  EXPECT_EQ(from_ana, from_ben);
  EXPECT_EQ(from_ana->size(), 32u);
  EXPECT_TRUE(std::all_of(from_ana->begin(), from_ana->end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  EXPECT_NE(from_ana, discovery_token(ana.identity(), ben.as_peer(), "f" + std::string(31, '0')));
}

TEST(DiscoveryToken, IsPinnedSoEveryInstallationAgrees) {
  // Keys 0x01.. and 0x02..: a change of the label or of the order of the parts shows here.
  const auto token = discovery_token(identity_with_key(std::vector<std::uint8_t>(32, 2)),
                                     peer_with_key(std::vector<std::uint8_t>(32, 1)), kSession);
  // The same two keys with the roles exchanged. Equal tokens show that the keys are put in an
  // order of their own, not own key first.
  const auto swapped = discovery_token(identity_with_key(std::vector<std::uint8_t>(32, 1)),
                                       peer_with_key(std::vector<std::uint8_t>(32, 2)), kSession);
  EXPECT_EQ(token, swapped);
  EXPECT_EQ(token, "a3c2f0737e8298e4162cfa842f0a5ce6");
}

TEST(DiscoveryToken, OrdersAPrefixFirstAndEqualKeysAlike) {
  // The keys agree in all 31 bytes of the shorter one, so only their length can decide the order.
  const std::vector<std::uint8_t> short_key(31, 5), long_key(32, 5);
  EXPECT_EQ(discovery_token(identity_with_key(long_key), peer_with_key(short_key), kSession),
            discovery_token(identity_with_key(short_key), peer_with_key(long_key), kSession));
  EXPECT_TRUE(
      discovery_token(identity_with_key(long_key), peer_with_key(long_key), kSession).has_value());
}

TEST(DiscoveryToken, APeerKeyThatIsNotBase64GivesNoToken) {
  TestDevice ana("Ana");
  models::PairedDevice peer = fabricated_peer("peer");
  peer.public_key = "not base64!";
  EXPECT_EQ(discovery_token(ana.identity(), peer, kSession), std::nullopt);
}

TEST(PairingSas, IsFourGroupsOfUpperCaseHexAndPinned) {
  const std::vector<std::uint8_t> hash(32, 0xab);
  const std::string sas = pairing_sas(hash);
  ASSERT_EQ(sas.size(), 19u);
  for (std::size_t i = 0; i < sas.size(); ++i) {
    // Groups of four plus a separator repeat every five characters, so the dashes fall at 4, 9 and
    // 14: 16 digits and 3 dashes make 19.
    if (i % 5 == 4) {
      EXPECT_EQ(sas[i], '-');
    } else {
      EXPECT_TRUE((sas[i] >= '0' && sas[i] <= '9') || (sas[i] >= 'A' && sas[i] <= 'F')) << sas;
    }
  }
  EXPECT_EQ(sas, "8DAF-2870-F0ED-CEAC");
  EXPECT_NE(pairing_sas(std::vector<std::uint8_t>(32, 0xac)), sas);
}

}  // namespace
}  // namespace halcyonbay::network
