#include "network/peer_presence.hpp"

#include <gtest/gtest.h>

#include "support/device_states.hpp"

namespace halcyonbay::network {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ids = std::set<std::string>;

struct PresenceTest : ::testing::Test {
  const state::KeelwayState& state() const { return *device.state; }
  test_support::Device device{"presence"};
};

TEST_F(PresenceTest, ADeviceCountsWhileConnectedAndForAMomentAfter) {
  auto first = hold_presence(state(), "ben");
  auto second = hold_presence(state(), "ben");
  EXPECT_EQ(connected_devices(state()), Ids{"ben"});

  first = {};
  // Still connected by the other; once that ends too, for the moment after it.
  EXPECT_EQ(connected_devices(state(), Clock::now() + CONNECTED_MOMENT + 1s), Ids{"ben"});
  second = {};
  EXPECT_EQ(connected_devices(state(), Clock::now() + CONNECTED_MOMENT - 1s), Ids{"ben"});
  EXPECT_TRUE(connected_devices(state(), Clock::now() + CONNECTED_MOMENT + 1s).empty());
}

TEST_F(PresenceTest, AMovedLeaseEndsOnceAndAForgottenOneChangesNothing) {
  auto lease = hold_presence(state(), "ben");
  PresenceLease moved = std::move(lease);
  lease = {};  // the moved-from lease ends nothing
  EXPECT_EQ(connected_devices(state(), Clock::now() + CONNECTED_MOMENT + 1s), Ids{"ben"});

  // The session ends: nobody counts any more, and a lease ending late brings nobody back.
  forget_presence(state());
  EXPECT_TRUE(connected_devices(state()).empty());
  moved = {};
  EXPECT_TRUE(connected_devices(state()).empty());

  // A lease of the next session is not ended by one of the last.
  auto old = hold_presence(state(), "cleo");
  forget_presence(state());
  auto fresh = hold_presence(state(), "cleo");
  old = {};
  EXPECT_EQ(connected_devices(state(), Clock::now() + CONNECTED_MOMENT + 1s), Ids{"cleo"});
}

TEST_F(PresenceTest, OnlineIsDiscoveredOrConnected) {
  EXPECT_FALSE(is_online(state(), "ben"));
  (void)state()->discovered_devices.with_write(
      [](auto& devices) { devices["ben"] = models::DiscoveredDevice{}; });
  EXPECT_TRUE(is_discovered(state(), "ben"));
  EXPECT_TRUE(is_online(state(), "ben"));

  auto lease = hold_presence(state(), "cleo");
  EXPECT_FALSE(is_discovered(state(), "cleo"));
  EXPECT_TRUE(is_online(state(), "cleo"));
  EXPECT_FALSE(is_online(state(), "dora"));
}

}  // namespace
}  // namespace halcyonbay::network
