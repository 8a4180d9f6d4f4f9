#include "network/slot_replacement.hpp"

#include <map>

namespace halcyonbay::network {

std::optional<std::uint64_t> slot_to_replace(std::span<const SlotHolder> holders,
                                             const asio::ip::address& newcomer) {
  std::map<asio::ip::address, std::size_t> unproven{{newcomer, 1}};
  for (const SlotHolder& holder : holders) {
    if (!holder.proven) ++unproven[holder.address];
  }
  std::optional<std::uint64_t> chosen;
  std::size_t most = 0;
  // Oldest first: of equal shares the oldest goes.
  for (const SlotHolder& holder : holders) {
    if (holder.proven) continue;
    const std::size_t share = unproven[holder.address];
    if (share > most) {
      most = share;
      chosen = holder.id;
    }
  }
  return chosen;
}

}  // namespace halcyonbay::network
