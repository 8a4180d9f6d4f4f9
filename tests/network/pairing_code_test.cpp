/*
 * Checks the life of a pairing code: it is made only while sharing is on, admits a limited number
 * of attempts, and is used up by one right claim or by too many wrong ones. The code lives in the
 * device state, where a new one replaces the old and resets both the attempts per address and the
 * count of wrong claims. Expiry is tested with fixed times passed in, so those tests need not wait
 * for the clock.
 */
#include "network/pairing_code.hpp"

#include <gtest/gtest.h>

#include <set>

#include "common/format.hpp"
#include "network/attempt_limiter.hpp"
#include "safety/network_safety.hpp"
#include "state/clock.hpp"
#include "testing/test_device.hpp"

namespace halcyonbay::network {
namespace {

using testing::TestDevice;

const asio::ip::address kPeer = asio::ip::make_address("192.168.1.30");

// Reads the stored code back from the state, so that the tests compare what was kept and not only
// what was returned.
std::optional<models::PairingCode> current_code(const TestDevice& device) {
  return TestDevice::require(device.state->pairing_code.snapshot());
}

TEST(PairingCode, NeedsSharingAndStoresNothingWithout) {
  TestDevice device("Ana");
  auto code = create_pairing_code(device.state);
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message, safety::SHARING_OFF_MESSAGE);
  EXPECT_EQ(current_code(device), std::nullopt);
}

// `before` is taken ahead of the first code, so it is a lower bound for all twenty, while the
// upper bound reads the clock again after each one.
TEST(PairingCode, IsSixDigitsForTenMinutesAndReplacesTheLastOne) {
  TestDevice device("Ana");
  device.enable_sharing();
  const std::int64_t before = state::now_unix();
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto code = create_pairing_code(device.state);
    ASSERT_TRUE(code) << code.error().message;
    ASSERT_EQ(code->code.size(), 6u);
    EXPECT_TRUE(std::all_of(code->code.begin(), code->code.end(), ::isdigit)) << code->code;
    EXPECT_GE(code->expires_at, before + 600);
    EXPECT_LE(code->expires_at, state::now_unix() + 600);
    EXPECT_EQ(current_code(device), *code);
    seen.insert(code->code);
  }
  // Twenty draws from a million codes rarely repeat. The check still allows up to four repeats, so
  // chance does not fail it.
  EXPECT_GT(seen.size(), 15u) << "drawn at random";
}

// Five attempts are admitted and the sixth is refused, although the code is still valid. The
// refusal has the same text as a missing code, so a peer cannot tell the two apart.
TEST(PairingCode, ANewCodeGivesEveryAddressAFreshAllowance) {
  TestDevice device("Ana");
  device.enable_sharing();
  ASSERT_TRUE(create_pairing_code(device.state));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(pairing_gate(device.state, kPeer));
  auto refused = pairing_gate(device.state, kPeer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, PAIRING_CLOSED_MESSAGE);
  ASSERT_TRUE(create_pairing_code(device.state));
  EXPECT_TRUE(pairing_gate(device.state, kPeer));
}

// Codes are compared as text and not as numbers: "4217" has the same value as "004217" but does
// not match. The full-width digits check that characters outside ASCII are simply unequal.
TEST(PairingCode, ComparisonIsExact) {
  struct Case {
    std::string_view expected, given;
    bool equal;
  };
  for (const Case& c :
       {Case{"004217", "004217", true}, Case{"004217", "004218", false},
        Case{"004217", "4217", false}, Case{"004217", "0042170", false}, Case{"004217", "", false},
        Case{"004217", "１２３４５６", false}, Case{"", "", true}}) {
    EXPECT_EQ(pairing_codes_equal(c.expected, c.given), c.equal) << c.expected << " " << c.given;
  }
}

// The code expires at `now`, and a claim in that second still counts. The wrong and the late claim
// come first because both must leave the code in place, while the successful one removes it.
TEST(PairingCode, AClaimTakesAValidCodeOnceUpToItsLastSecond) {
  const std::int64_t now = 1'700'000'000;
  std::uint32_t wrong = 0;
  std::optional<models::PairingCode> code = models::PairingCode{"004217", now};
  EXPECT_FALSE(take_pairing_code(code, wrong, "004218", now));
  EXPECT_TRUE(code.has_value()) << "a wrong claim leaves the code";
  EXPECT_FALSE(take_pairing_code(code, wrong, "004217", now + 1)) << "past its expiry";
  EXPECT_TRUE(take_pairing_code(code, wrong, "004217", now)) << "the very second of expiry";
  EXPECT_FALSE(code.has_value());
  EXPECT_FALSE(take_pairing_code(code, wrong, "004217", now)) << "used up";
}

TEST(PairingCode, TwentyWrongClaimsUseTheCodeUpUntilANewOneIsMade) {
  const std::int64_t now = 1'700'000'000;
  std::uint32_t wrong = 0;
  std::optional<models::PairingCode> code = models::PairingCode{"004217", now};
  // Makes the 19 wrong claims 100001 to 100019, none of which can equal the code.
  for (std::uint32_t i = 1; i < PAIRING_WRONG_CLAIMS_PER_CODE; ++i)
    ASSERT_FALSE(take_pairing_code(code, wrong, format("{}", 100'000 + i), now));
  ASSERT_TRUE(code.has_value()) << "19 wrong claims leave it";
  EXPECT_FALSE(take_pairing_code(code, wrong, "999999", now));
  EXPECT_FALSE(code.has_value()) << "the 20th removes it";
  EXPECT_FALSE(take_pairing_code(code, wrong, "004217", now)) << "not even the right code now";

  // A fresh code counts from 0 again.
  TestDevice device("Ana");
  device.enable_sharing();
  // Sets the count one short of the limit. If create_pairing_code did not reset it, the single
  // wrong claim below would be the twentieth and remove the fresh code.
  ASSERT_TRUE(device.state->pairing_code.with_write(
      [&](auto&) { device.state->wrong_pairing_claims = PAIRING_WRONG_CLAIMS_PER_CODE - 1; }));
  auto fresh = create_pairing_code(device.state);
  ASSERT_TRUE(fresh) << fresh.error().message;
  ASSERT_TRUE(device.state->pairing_code.with_write([&](auto& current) {
    // `now` lies well before the fresh code's expiry, so the claim is refused for its text and not
    // for its time.
    EXPECT_FALSE(take_pairing_code(current, device.state->wrong_pairing_claims, "x", now));
    EXPECT_TRUE(current.has_value());
  }));
}

// The gate is stricter than a claim about the last second: with expiry at now + 600 it already
// refuses at now + 600 and admits at now + 599.
TEST(PairingGate, AdmitsOnlyWhileACodeIsValidAndCountsOnlyAdmittedAttempts) {
  TestDevice device("Ana");
  const std::int64_t now = 1'700'000'000;
  auto gate = [&](std::int64_t at) { return pairing_gate_at(device.state, kPeer, at); };

  auto no_code = gate(now);
  ASSERT_FALSE(no_code);
  EXPECT_EQ(no_code.error().message, PAIRING_CLOSED_MESSAGE);

  ASSERT_TRUE(device.state->pairing_code.with_write([&](auto& code) {
    code = models::PairingCode{"123456", now + 600};
  }));
  auto at_expiry = gate(now + 600);
  ASSERT_FALSE(at_expiry);
  EXPECT_EQ(at_expiry.error().message, PAIRING_CLOSED_MESSAGE);
  EXPECT_FALSE(gate(now + 601));

  // None of the refusals above spent an attempt.
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(gate(now + 599)) << i;
  // The same moment was admitted five times above, so only the spent allowance can explain this
  // refusal.
  auto spent = gate(now + 599);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().message, PAIRING_CLOSED_MESSAGE);
}

}  // namespace
}  // namespace halcyonbay::network
