#include "network/slot_replacement.hpp"

#include <map>

namespace halcyonbay::network {

namespace {

bool has_shown_something(const SlotHolder& holder, std::chrono::steady_clock::time_point now) {
  return holder.proven ||
         (holder.first_exchange && now - *holder.first_exchange <= FIRST_EXCHANGE_HOLDS);
}

}  // namespace

std::optional<std::uint64_t> slot_to_replace(std::span<const SlotHolder> holders,
                                             const asio::ip::address& newcomer,
                                             std::chrono::steady_clock::time_point now) {
  std::map<asio::ip::address, std::size_t> idle{{newcomer, 1}};
  for (const SlotHolder& holder : holders) {
    if (!has_shown_something(holder, now)) ++idle[holder.address];
  }
  std::optional<std::uint64_t> chosen;
  std::size_t most = 0;
  // Oldest first: of equal shares the oldest goes.
  for (const SlotHolder& holder : holders) {
    if (has_shown_something(holder, now)) continue;
    const std::size_t share = idle[holder.address];
    if (share > most) {
      most = share;
      chosen = holder.id;
    }
  }
  return chosen;
}

}  // namespace halcyonbay::network
