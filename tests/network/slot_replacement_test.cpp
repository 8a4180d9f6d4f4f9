#include "network/slot_replacement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halcyonbay::network {
namespace {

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

TEST(SlotReplacement, OnlyAConnectionThatHasProvenNothingGivesWay) {
  constexpr bool kProven = true, kNothing = false;
  struct Case {
    std::string name;
    std::vector<Held> held;
    int newcomer;
    std::optional<std::uint64_t> replaced;
  };
  const std::vector<Case> cases = {
      {"one unproven connection per address: the oldest goes",
       {{10, kNothing}, {11, kNothing}, {12, kNothing}},
       2,
       0},
      {"a proven connection stays, however old",
       {{10, kProven}, {11, kProven}, {12, kNothing}},
       2,
       2},
      {"when every connection has proven itself the newcomer is turned away",
       {{10, kProven}, {11, kProven}, {12, kProven}},
       2,
       std::nullopt},
      {"an address holding several unproven connections gives way first",
       {{10, kNothing}, {11, kNothing}, {11, kNothing}},
       2,
       1},
      {"so a single connection on its way in outlasts a crowd of addresses holding several",
       {{1, kNothing}, {10, kNothing}, {10, kNothing}, {11, kNothing}, {11, kNothing}},
       10,
       1},
      {"the newcomer counts to its own address's share",
       {{10, kNothing}, {11, kNothing}, {2, kNothing}},
       2,
       2},
      {"proven connections do not count to their address's share",
       {{10, kNothing}, {11, kProven}, {11, kProven}, {11, kNothing}},
       2,
       0},
  };
  for (const Case& c : cases) {
    const auto held = holders(c.held);
    EXPECT_EQ(slot_to_replace(held, at(c.newcomer)), c.replaced) << c.name;
  }
}

}  // namespace
}  // namespace halcyonbay::network
