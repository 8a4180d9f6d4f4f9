#pragma once

// Which connection gives its slot to a newcomer when every slot of the sharing session is taken.
// Only a connection that has proven nothing gives way: one on which a paired device proved itself
// or a pairing presented the code on offer keeps its slot while it lasts. How far a handshake has
// come short of that counts for nothing, since a stranger gets as far as message 2 with a connect
// and a few bytes, while a paired device or a pairing proves itself one round trip later. So
// strangers push out each other, never a proven connection, and can keep a newcomer out only by
// holding a slot with a paired key or the code; when every connection has proven itself, the
// newcomer is turned away.

#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <span>

namespace halcyonbay::network {

struct SlotHolder {
  std::uint64_t id = 0;
  asio::ip::address address;  // the remote end's
  bool proven = false;        // a paired device proved itself, or a pairing presented its code
};

// Of `holders`, oldest first, those not proven; of those, the oldest of the address that holds
// most of them, the newcomer from `newcomer` counted too, so that an address holding several
// gives way before one holding a single connection (a paired device on its way in, say). None
// when every holder has proven itself.
std::optional<std::uint64_t> slot_to_replace(std::span<const SlotHolder> holders,
                                             const asio::ip::address& newcomer);

}  // namespace halcyonbay::network
