#pragma once

// Which connection gives its slot to a newcomer when every slot of the sharing session is taken.
// Only one that has shown nothing gives way: a connection on which a paired device proved itself
// or a pairing presented the code on offer keeps its slot while it lasts, and one whose handshake
// finished its first exchange keeps it for a few seconds, time enough for the peer to answer. So
// strangers who open connections and say nothing push out each other, never a pairing or a
// paired device on its way in; and when every connection has shown something, the newcomer is
// turned away.

#include <asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace halcyonbay::network {

// How long a handshake that finished its first exchange keeps its slot without going further.
inline constexpr std::chrono::seconds FIRST_EXCHANGE_HOLDS{5};

struct SlotHolder {
  std::uint64_t id = 0;
  asio::ip::address address;  // the remote end's
  bool proven = false;        // a paired device proved itself, or a pairing presented its code
  std::optional<std::chrono::steady_clock::time_point> first_exchange;
};

// Of `holders`, oldest first, those that have shown nothing by `now`; of those, the oldest of the
// address that holds most of them, the newcomer from `newcomer` counted too, so that an address
// holding several gives way before one holding a single connection. None when every holder has
// shown something.
std::optional<std::uint64_t> slot_to_replace(std::span<const SlotHolder> holders,
                                             const asio::ip::address& newcomer,
                                             std::chrono::steady_clock::time_point now);

}  // namespace halcyonbay::network
