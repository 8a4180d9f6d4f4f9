/*
 * Checks the limit on pairing attempts: five per address in a window of 600 seconds, with at most
 * 256 addresses tracked at once. Most checks call count_pairing_attempt on a local map with times
 * counted from kNow, so nothing waits and window edges can be hit to the second. The last test
 * goes through a device's state instead, where the attempts have to add up across calls.
 */
#include "network/attempt_limiter.hpp"

#include <gtest/gtest.h>

#include "common/format.hpp"
#include "testing/test_device.hpp"

namespace halcyonbay::network {
namespace {

// An arbitrary fixed time in seconds; only the distances from it matter.
constexpr std::int64_t kNow = 1'700'000'000;

// Gives a different address for each i below 65,536: 300 ends in 1 and 44. None of them equals the
// other addresses used in these tests.
std::string address_number(int i) {
  return format("10.1.{}.{}", i / 256, i % 256);
}

// The window runs from the first attempt, at kNow + 1, to kNow + 601. The end itself is already
// outside: an attempt at exactly that second is admitted.
TEST(AttemptLimiter, AdmitsFiveAttemptsPerAddressAndWindow) {
  PairingAttempts attempts;
  for (int i = 1; i <= 5; ++i)
    EXPECT_TRUE(count_pairing_attempt(attempts, "10.0.0.2", kNow + i));
  EXPECT_FALSE(count_pairing_attempt(attempts, "10.0.0.2", kNow + 6));
  EXPECT_FALSE(count_pairing_attempt(attempts, "10.0.0.2", kNow + 599)) << "not extended";
  EXPECT_EQ(attempts.at("10.0.0.2").attempts, 5) << "a refusal is not counted";
  EXPECT_TRUE(count_pairing_attempt(attempts, "10.0.0.3", kNow + 7)) << "others stay admitted";

  // The window opened at the first attempt and ends 600 seconds later.
  EXPECT_TRUE(count_pairing_attempt(attempts, "10.0.0.2", kNow + 1 + 600));
  // The admitted attempt opened a new window instead of adding to the old count, so it counts as 1
  // and ends 600 seconds after kNow + 601.
  EXPECT_EQ(attempts.at("10.0.0.2").attempts, 1);
  EXPECT_EQ(attempts.at("10.0.0.2").window_ends_at, kNow + 1 + 1200);
}

// The locked-out address makes its attempts 10 seconds early, so its window ends at kNow + 590,
// before those of the newcomers at kNow + 600. If a full map dropped an entry to make room,
// rotating addresses would lift the lockout.
TEST(AttemptLimiter, AFullMapRefusesNewAddressesAndNeverFreesALockedOutOne) {
  PairingAttempts attempts;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(count_pairing_attempt(attempts, "10.0.0.2", kNow - 10));
  ASSERT_FALSE(count_pairing_attempt(attempts, "10.0.0.2", kNow - 10));

  // Rotating through more addresses than are tracked: only the first 255 newcomers get in.
  int admitted = 0;
  // One of the 256 places is taken, so 255 of the 300 newcomers fit and 45 are refused.
  for (int i = 0; i < 300; ++i)
    admitted += count_pairing_attempt(attempts, address_number(i), kNow) ? 1 : 0;
  EXPECT_EQ(admitted, 255);
  EXPECT_EQ(attempts.size(), 256u);
  EXPECT_FALSE(count_pairing_attempt(attempts, "10.0.0.2", kNow)) << "still locked out";
  EXPECT_FALSE(count_pairing_attempt(attempts, "192.168.7.7", kNow));
  EXPECT_TRUE(count_pairing_attempt(attempts, address_number(0), kNow)) << "tracked ones go on";

  // The locked-out address's window ends first; that frees one place.
  EXPECT_TRUE(count_pairing_attempt(attempts, "192.168.7.7", kNow + 590));
  EXPECT_FALSE(attempts.contains("10.0.0.2"));
}

// All 256 windows end at kNow + 600, so a newcomer in that second finds a full map holding nothing
// but ended windows. The purge removes them all, which leaves the newcomer alone.
TEST(AttemptLimiter, EndedWindowsArePurgedBeforeANewcomerIsRefused) {
  PairingAttempts attempts;
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(count_pairing_attempt(attempts, address_number(i), kNow));
  EXPECT_TRUE(count_pairing_attempt(attempts, "192.168.7.7", kNow + 600));
  EXPECT_EQ(attempts.size(), 1u);
}

// The IPv4 address uses up its five attempts and the IPv6 address is still admitted, so the two
// have separate counts.
TEST(AttemptLimiter, CountsThroughTheStateWithIpv4AndIpv6AsSeparateKeys) {
  testing::TestDevice device("Ana");
  const auto v4 = asio::ip::make_address("192.168.1.20");
  const auto v6 = asio::ip::make_address("fe80::20");
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(allow_pairing_attempt_at(device.state, v4, kNow).value(), true);
  EXPECT_EQ(allow_pairing_attempt_at(device.state, v4, kNow).value(), false);
  EXPECT_EQ(allow_pairing_attempt_at(device.state, v6, kNow).value(), true);
  // This call passes no time. An address not used before must be admitted whatever the current
  // time is.
  EXPECT_EQ(allow_pairing_attempt(device.state, asio::ip::make_address("10.9.9.9")).value(), true);
}

}  // namespace
}  // namespace halcyonbay::network
