/*
 * Checks what a device announces about itself on the local network: a shuffled list of entries,
 * some of them tokens that a paired peer can recognise and the rest random decoys, and the service
 * record that carries them. The tests derive each peer's token with discovery_token and look for
 * it among the entries, since position and decoys change from call to call. Randomness is checked
 * by repeating the call until a fixed digit or position would stand out.
 */
#include "network/mdns_announcement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "network/discovery_token.hpp"
#include "testing/test_device.hpp"

namespace halcyonbay::network {
namespace {

using testing::fabricated_peer;
using testing::TestDevice;

// A valid identifier of 32 digits. The names expected in the service record below are cut from its
// start.
constexpr std::string_view kAnnouncedSession = "4f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Every peer gets a different name, so that the tests can tell them apart by their tokens.
std::vector<models::PairedDevice> peers(int count) {
  std::vector<models::PairedDevice> list;
  for (int i = 0; i < count; ++i)
    list.push_back(fabricated_peer("peer-" + std::to_string(i)));
  return list;
}

// With 5 peers the list holds 5 tokens and 3 decoys. With 20 it holds the first 16 tokens and no
// decoy.
TEST(MdnsAnnouncement, TopsTokensUpWithDecoysToEightAndCapsThemAtSixteen) {
  TestDevice ana("Ana");
  struct Case {
    int peers;
    std::size_t entries;
    std::size_t tokens;
  };
  for (const Case& c : {Case{0, 8, 0}, Case{5, 8, 5}, Case{8, 8, 8}, Case{20, 16, 16}}) {
    const auto list = peers(c.peers);
    auto entries = announcement_entries(ana.identity(), list, kAnnouncedSession);
    ASSERT_TRUE(entries) << entries.error().message;
    EXPECT_EQ(entries->size(), c.entries) << c.peers << " peers";
    // A set, because the entries come shuffled; its size also shows that no two entries are equal.
    const std::set<std::string> distinct(entries->begin(), entries->end());
    EXPECT_EQ(distinct.size(), entries->size()) << "decoys are fresh";
    for (const auto& entry : *entries)
      EXPECT_TRUE(is_session_id(entry)) << entry;

    std::size_t tokens = 0;
    for (int i = 0; i < c.peers; ++i) {
      const bool carried =
          distinct.contains(*discovery_token(ana.identity(), list[i], kAnnouncedSession));
      // The cap follows the order of the list: peers 0 to 15 are carried, and from 16 on they are
      // left out.
      EXPECT_EQ(carried, i < 16) << "peer " << i << " of " << c.peers;
      tokens += carried ? 1 : 0;
    }
    EXPECT_EQ(tokens, c.tokens);
  }
}

// A token is 16 bytes of a hash, so a decoy must be as uniform in every digit: a UUID's fixed
// version and variant digits gave decoys away. 800 decoys show each digit at each position unless
// some position is fixed or skewed (a chance of about 2e-20 for a fair source).
TEST(MdnsAnnouncement, DecoysLookLikeTokensInEveryDigit) {
  TestDevice ana("Ana");
  std::vector<std::set<char>> seen(32);
  for (int run = 0; run < 100; ++run) {
    // Without peers all eight entries are decoys, so 100 runs give the 800 samples.
    auto entries = announcement_entries(ana.identity(), {}, kAnnouncedSession);
    ASSERT_TRUE(entries) << entries.error().message;
    for (const auto& decoy : *entries) {
      // This has to stop the test, since a longer decoy would index past the 32 sets.
      ASSERT_EQ(decoy.size(), 32u);
      for (std::size_t i = 0; i < decoy.size(); ++i)
        seen[i].insert(decoy[i]);
    }
  }
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i].size(), 16u) << "digit " << i;
}

// Of 17 peers one has an unusable key, which leaves exactly 16. The last peer is carried only if
// the skipped one took no place under the cap.
TEST(MdnsAnnouncement, APeerWithoutAValidKeyIsSkippedAndDoesNotCountTowardsSixteen) {
  TestDevice ana("Ana");
  auto list = peers(17);
  list[0].public_key = "%%%";
  auto entries = announcement_entries(ana.identity(), list, kAnnouncedSession);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 16u);
  const std::set<std::string> distinct(entries->begin(), entries->end());
  EXPECT_TRUE(distinct.contains(*discovery_token(ana.identity(), list[16], kAnnouncedSession)));
}

// One token among seven decoys. With a fair shuffle the chance that 200 runs miss some position is
// about 2e-11.
TEST(MdnsAnnouncement, ShufflesTheTokensAmongTheDecoys) {
  TestDevice ana("Ana");
  const auto list = peers(1);
  const std::string token = *discovery_token(ana.identity(), list[0], kAnnouncedSession);
  std::set<std::size_t> positions;
  for (int run = 0; run < 200; ++run) {
    auto entries = announcement_entries(ana.identity(), list, kAnnouncedSession);
    ASSERT_TRUE(entries);
    // If the token were missing, find would give the end, position 8, which would be counted as an
    // extra place and fail the check.
    positions.insert(std::find(entries->begin(), entries->end(), token) - entries->begin());
  }
  EXPECT_EQ(positions.size(), 8u) << "the token takes every position";
}

// The instance name takes the first 6 digits of the session and the host name the first 12, so
// both change with the session and say nothing about the device.
TEST(MdnsAnnouncement, NamesNeitherTheDeviceNorItsOwner) {
  const std::vector<platform::host::Ipv4Address> addresses{{{192, 168, 1, 20}}, {{10, 0, 0, 4}}};
  const std::vector<std::string> entries{"aa", "bb", "cc"};
  const auto service = announcement(kAnnouncedSession, addresses, 49152, entries);
  EXPECT_EQ(service.service_type, "_keelwaycourier._tcp.local.");
  EXPECT_EQ(service.instance_name, "Halcyonbay-4f1e2d");
  EXPECT_EQ(service.host_name, "keelway-4f1e2d3c4b5a.local.");
  EXPECT_EQ(service.port, 49152);
  ASSERT_EQ(service.addresses.size(), 2u);
  EXPECT_EQ(service.addresses[0].to_string(), "192.168.1.20");
  EXPECT_EQ(service.addresses[1].to_string(), "10.0.0.4");
  // Comparing whole vectors fixes the order as well: version, session, then the entries numbered
  // from p0 in the order given.
  const std::vector<std::pair<std::string, std::string>> txt{
      {"v", "2"},
      {"session", std::string(kAnnouncedSession)},
      {"p0", "aa"},
      {"p1", "bb"},
      {"p2", "cc"}};
  EXPECT_EQ(service.txt, txt);
}

// The bad values are empty, one digit short, one too long, in upper case, with dashes, and with a
// final "g". The last three are 32 characters long, so length alone would let them through.
TEST(MdnsAnnouncement, SessionIdentifiersAreExactly32LowerCaseHexDigits) {
  EXPECT_TRUE(is_session_id(kAnnouncedSession));
  for (std::string_view bad :
       {"", "4f1e2d3c4b5a69788796a5b4c3d2e1f", "4f1e2d3c4b5a69788796a5b4c3d2e1f00",
        "4F1E2D3C4B5A69788796A5B4C3D2E1F0", "4f1e2d3c-4b5a-6978-8796-a5b4c3d2",
        "4f1e2d3c4b5a69788796a5b4c3d2e1fg"}) {
    EXPECT_FALSE(is_session_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace halcyonbay::network
