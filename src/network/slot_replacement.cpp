/*
 * Keeps a fading debt for each remote address and weighs addresses by it to pick the connection a
 * newcomer displaces. No timer runs: an entry stores an amount and its time, and the decay is
 * worked out whenever it is read. Choosing a slot changes no debt, and one `now` serves the whole
 * choice so that weights compare fairly. Nothing here locks, so callers must keep calls from
 * overlapping.
 */
#include "network/slot_replacement.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace halcyonbay::network {

namespace {

// Below this a debt is as good as paid: it counts as nothing, and is forgotten when room is
// needed.
constexpr double kNegligibleDebt = 1.0 / 64;

}  // namespace

double SlotDebts::decayed(const Debt& debt, SlotClock::time_point now) {
  if (now <= debt.as_of) return debt.amount;
  const std::chrono::duration<double> since = now - debt.as_of;
  // A debt of 1 is 0.5 after 60 seconds and 1/64 after 360; just past that it reads as 0.
  const double left =
      debt.amount * std::exp2(-since.count() / double(SLOT_DEBT_HALF_LIFE.count()));
  return left < kNegligibleDebt ? 0 : left;
}

void SlotDebts::charge(const asio::ip::address& address, SlotClock::time_point now) {
  auto found = debts_.find(address);
  if (found == debts_.end()) {
    make_room(now);
    debts_.emplace(address, Debt{1, now});
    return;
  }
  // Decay first, then add: 1 charged a minute ago becomes 1.5. The later time is kept so that an
  // earlier `now` cannot make the debt decay twice.
  found->second = Debt{decayed(found->second, now) + 1, std::max(now, found->second.as_of)};
}

void SlotDebts::forgive(const asio::ip::address& address) {
  debts_.erase(address);
}

double SlotDebts::owed(const asio::ip::address& address, SlotClock::time_point now) const {
  auto found = debts_.find(address);
  return found == debts_.end() ? 0 : decayed(found->second, now);
}

void SlotDebts::make_room(SlotClock::time_point now) {
  if (debts_.size() < MAX_ADDRESSES) return;
  // Paid debts go first; a live one is dropped only if the map is still full.
  std::erase_if(debts_, [&](const auto& entry) { return decayed(entry.second, now) == 0; });
  if (debts_.size() < MAX_ADDRESSES) return;
  auto lightest = debts_.begin();
  for (auto it = std::next(debts_.begin()); it != debts_.end(); ++it) {
    if (decayed(it->second, now) < decayed(lightest->second, now)) lightest = it;
  }
  debts_.erase(lightest);
}

std::optional<std::uint64_t> slot_to_replace(std::span<const SlotHolder> holders,
                                             const asio::ip::address& newcomer,
                                             const SlotDebts& debts, SlotClock::time_point now) {
  // What each address weighs: its connections that have proven nothing and what its ended ones
  // still owe.
  std::map<asio::ip::address, double> weight{{newcomer, debts.owed(newcomer, now)}};
  for (const SlotHolder& holder : holders) {
    if (holder.proven) continue;
    weight.try_emplace(holder.address, debts.owed(holder.address, now)).first->second += 1;
  }
  // Counts the newcomer's connection as if admitted, so its own address always falls one short of
  // this bar.
  const double newcomers = weight[newcomer] + 1;
  std::optional<std::uint64_t> chosen;
  double heaviest = 0;
  // Oldest first: of equal weights the oldest goes.
  for (const SlotHolder& holder : holders) {
    if (holder.proven) continue;
    const double held = weight[holder.address];
    if (held >= newcomers && held > heaviest) {
      heaviest = held;
      chosen = holder.id;
    }
  }
  return chosen;
}

}  // namespace halcyonbay::network
