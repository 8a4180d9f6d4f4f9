#include "network/slot_replacement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace halcyonbay::network {
namespace {

using namespace std::chrono_literals;

const SlotClock::time_point kNow = SlotClock::time_point{} + 24h;

struct Held {
  int from;  // 127.0.0.`from`
  bool proven;
};

asio::ip::address at(int from) {
  return asio::ip::make_address("127.0.0." + std::to_string(from));
}

// Holders with ids 0, 1, 2, ... in the order given: oldest first.
std::vector<SlotHolder> holders(const std::vector<Held>& held) {
  std::vector<SlotHolder> result;
  for (const Held& h : held) {
    SlotHolder& holder = result.emplace_back();
    holder.id = result.size() - 1;
    holder.address = at(h.from);
    holder.proven = h.proven;
  }
  return result;
}

TEST(SlotReplacement, OnlyAConnectionThatHasProvenNothingGivesWayToANewcomerNoHeavierThanIt) {
  constexpr bool kProven = true, kNothing = false;
  struct Case {
    std::string name;
    std::vector<Held> held;
    std::vector<int> owing;  // one ended unproven connection from 127.0.0.x for each entry
    int newcomer;
    std::optional<std::uint64_t> replaced;
  };
  const std::vector<Case> cases = {
      {"one unproven connection per address and nothing owed: the oldest goes",
       {{10, kNothing}, {11, kNothing}, {12, kNothing}},
       {},
       2,
       0},
      {"a proven connection stays, however old",
       {{10, kProven}, {11, kProven}, {12, kNothing}},
       {},
       2,
       2},
      {"when every connection has proven itself the newcomer is turned away",
       {{10, kProven}, {11, kProven}, {12, kProven}},
       {},
       2,
       std::nullopt},
      {"an address holding several unproven connections gives way first",
       {{10, kNothing}, {11, kNothing}, {11, kNothing}},
       {},
       2,
       1},
      {"proven connections do not count to their address",
       {{10, kNothing}, {11, kProven}, {11, kProven}, {11, kNothing}},
       {},
       2,
       0},
      {"what an address owes counts as the connections it holds",
       {{10, kNothing}, {11, kNothing}, {12, kNothing}},
       {11},
       2,
       1},
      {"a newcomer never replaces a connection of its own address",
       {{10, kNothing}, {10, kNothing}, {11, kNothing}},
       {},
       10,
       std::nullopt},
      {"nor one of an address no heavier than its own would be with it",
       {{1, kNothing}, {10, kNothing}, {10, kNothing}, {11, kNothing}, {11, kNothing}},
       {},
       10,
       std::nullopt},
      {"a stranger whose address owes cannot push out a device on its way in",
       {{1, kNothing}, {10, kNothing}, {11, kNothing}},
       {10, 11, 12},
       12,
       1},
      {"and is turned away rather than push out the one left, a device on its way in",
       {{1, kNothing}, {10, kProven}, {11, kProven}},
       {12},
       12,
       std::nullopt},
      {"an address that owes nothing and holds nothing unproven always gets in",
       {{10, kNothing}, {11, kProven}, {12, kProven}},
       {10, 10, 10, 11, 12},
       2,
       0},
  };
  for (const Case& c : cases) {
    SlotDebts debts;
    for (int from : c.owing)
      debts.charge(at(from), kNow);
    const auto held = holders(c.held);
    EXPECT_EQ(slot_to_replace(held, at(c.newcomer), debts, kNow), c.replaced) << c.name;
  }
}

TEST(SlotReplacement, ADebtHalvesEveryHalfLifeAndAProofClearsIt) {
  SlotDebts debts;
  debts.charge(at(10), kNow);
  debts.charge(at(10), kNow);
  EXPECT_DOUBLE_EQ(debts.owed(at(10), kNow), 2);
  EXPECT_DOUBLE_EQ(debts.owed(at(10), kNow + SLOT_DEBT_HALF_LIFE), 1);
  EXPECT_DOUBLE_EQ(debts.owed(at(10), kNow + 2 * SLOT_DEBT_HALF_LIFE), 0.5);
  // Another charge adds to what is left of the earlier ones.
  debts.charge(at(10), kNow + SLOT_DEBT_HALF_LIFE);
  EXPECT_DOUBLE_EQ(debts.owed(at(10), kNow + SLOT_DEBT_HALF_LIFE), 2);
  EXPECT_DOUBLE_EQ(debts.owed(at(11), kNow), 0);

  debts.forgive(at(10));
  EXPECT_DOUBLE_EQ(debts.owed(at(10), kNow + SLOT_DEBT_HALF_LIFE), 0);
}

// A device whose connection was pushed out once comes back ten minutes later, when all it owes
// is a thousandth of a connection, to slots that strangers never seen before hold one each: that
// is as good as paid, so the device ties with them and gets in.
TEST(SlotReplacement, ADebtAsGoodAsPaidCountsAsNothing) {
  SlotDebts debts;
  debts.charge(at(1), kNow);
  const auto later = kNow + 10 * SLOT_DEBT_HALF_LIFE;
  EXPECT_EQ(debts.owed(at(1), later), 0);
  EXPECT_GT(debts.owed(at(1), kNow + 3 * SLOT_DEBT_HALF_LIFE), 0);
  const auto held = holders({{10, false}, {11, false}, {12, false}});
  EXPECT_EQ(slot_to_replace(held, at(1), debts, later), 0u);
}

TEST(SlotReplacement, DebtsAreKeptForABoundedNumberOfAddressesTheLightestForgottenFirst) {
  SlotDebts debts;
  const auto address = [](std::uint32_t n) { return asio::ip::address_v4(0x0a000000u + n); };
  // The first charged is the lightest by the time the last comes; one address owes twice.
  for (std::uint32_t n = 0; n < SlotDebts::MAX_ADDRESSES; ++n)
    debts.charge(address(n), kNow + std::chrono::milliseconds(n));
  debts.charge(address(1), kNow);
  debts.charge(address(SlotDebts::MAX_ADDRESSES), kNow + 5s);

  const auto later = kNow + 5s;
  EXPECT_DOUBLE_EQ(debts.owed(address(0), later), 0);
  EXPECT_GT(debts.owed(address(1), later), 1.5);
  EXPECT_GT(debts.owed(address(2), later), 0.9);
  EXPECT_DOUBLE_EQ(debts.owed(address(SlotDebts::MAX_ADDRESSES), later), 1);
}

// A listener's 32 slots as the sharing session keeps them: a newcomer takes a free slot or
// replaces the connection slot_to_replace names, whose address then owes for it.
struct Slots {
  std::vector<SlotHolder> held;  // oldest first
  SlotDebts debts;
  std::uint64_t next_id = 0;

  // A connection from `from` at `now`; its id when it got a slot.
  std::optional<std::uint64_t> dial(const asio::ip::address& from, SlotClock::time_point now) {
    if (held.size() >= 32) {
      const auto replaced = slot_to_replace(held, from, debts, now);
      if (!replaced) return std::nullopt;
      const auto gone = std::find_if(held.begin(), held.end(),
                                     [&](const SlotHolder& h) { return h.id == *replaced; });
      debts.charge(gone->address, now);
      held.erase(gone);
    }
    SlotHolder& holder = held.emplace_back();
    holder.id = next_id++;
    holder.address = from;
    return holder.id;
  }
  bool holds(std::uint64_t id) const {
    return std::any_of(held.begin(), held.end(), [&](const SlotHolder& h) { return h.id == id; });
  }
};

// Strangers dial a thousand times a second, round the addresses they have, and each connection
// stays until it is pushed out (their handshakes never time out here). A paired device that comes
// once they have all dialled keeps its slot as long as its handshake takes, however many addresses
// they have; and a pairing from another address that owes nothing still gets in beside it.
TEST(SlotReplacement, StrangersFromManyAddressesPushOutNoDeviceOnItsWayIn) {
  for (std::uint32_t addresses : {12u, 32u, 40u, 64u, 128u, 1000u}) {
    Slots slots;
    const auto stranger = [](std::uint32_t dial, std::uint32_t addresses) {
      return asio::ip::address(asio::ip::address_v4(0x7f000a00u + dial % addresses));
    };
    std::uint32_t dial = 0;
    auto now = kNow;
    for (; dial < 2 * addresses; ++dial, now += 1ms)
      (void)slots.dial(stranger(dial, addresses), now);

    const auto device = slots.dial(at(1), now);
    ASSERT_TRUE(device) << addresses << " addresses";
    for (const std::uint32_t until = dial + 3000; dial < until; ++dial, now += 1ms)
      (void)slots.dial(stranger(dial, addresses), now);
    EXPECT_TRUE(slots.holds(*device)) << addresses << " addresses";

    const auto pairing = slots.dial(at(2), now);
    EXPECT_TRUE(pairing) << addresses << " addresses";
    EXPECT_TRUE(slots.holds(*device)) << addresses << " addresses";
  }
}

}  // namespace
}  // namespace halcyonbay::network
