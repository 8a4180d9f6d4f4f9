#include "network/slot_replacement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halcyonbay::network {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point kNow = Clock::time_point{} + 24h;

// What one holder has shown.
enum class Shown { nothing, exchanged_1s_ago, exchanged_at_limit, exchanged_long_ago, proven };

struct Held {
  int from;  // 127.0.0.`from`
  Shown shown;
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
    holder.proven = h.shown == Shown::proven;
    if (h.shown == Shown::exchanged_1s_ago) holder.first_exchange = kNow - 1s;
    if (h.shown == Shown::exchanged_at_limit) holder.first_exchange = kNow - FIRST_EXCHANGE_HOLDS;
    if (h.shown == Shown::exchanged_long_ago) {
      holder.first_exchange = kNow - FIRST_EXCHANGE_HOLDS - 1ms;
    }
  }
  return result;
}

TEST(SlotReplacement, OnlyAConnectionThatHasShownNothingGivesWay) {
  struct Case {
    std::string name;
    std::vector<Held> held;
    int newcomer;
    std::optional<std::uint64_t> replaced;
  };
  const std::vector<Case> cases = {
      {"one idle connection per address: the oldest goes",
       {{10, Shown::nothing}, {11, Shown::nothing}, {12, Shown::nothing}},
       2,
       0},
      {"a handshake past its first exchange a moment ago stays",
       {{10, Shown::exchanged_1s_ago}, {11, Shown::nothing}, {12, Shown::nothing}},
       2,
       1},
      {"and so it does at the very end of its hold",
       {{10, Shown::exchanged_at_limit}, {11, Shown::nothing}},
       2,
       1},
      {"one that went no further since gives way",
       {{10, Shown::exchanged_long_ago}, {11, Shown::nothing}},
       2,
       0},
      {"a proven connection stays, however old",
       {{10, Shown::proven}, {11, Shown::proven}, {12, Shown::nothing}},
       2,
       2},
      {"when every connection has shown something the newcomer is turned away",
       {{10, Shown::proven}, {11, Shown::exchanged_1s_ago}, {12, Shown::exchanged_at_limit}},
       2,
       std::nullopt},
      {"an address holding several idle connections gives way first",
       {{10, Shown::nothing}, {11, Shown::nothing}, {11, Shown::nothing}},
       2,
       1},
      {"the newcomer counts to its own address's share",
       {{10, Shown::nothing}, {11, Shown::nothing}, {2, Shown::nothing}},
       2,
       2},
      {"what an address's connections have shown does not count to its share",
       {{10, Shown::nothing},
        {11, Shown::proven},
        {11, Shown::exchanged_1s_ago},
        {11, Shown::nothing}},
       2,
       0},
  };
  for (const Case& c : cases) {
    const auto held = holders(c.held);
    EXPECT_EQ(slot_to_replace(held, at(c.newcomer), kNow), c.replaced) << c.name;
  }
}

}  // namespace
}  // namespace halcyonbay::network
