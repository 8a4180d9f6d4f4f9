#pragma once

// Which connection gives its slot to a newcomer when every slot of the sharing session is taken.
//
// Only a connection that has proven nothing gives way: one on which a paired device proved itself
// or a pairing presented the code on offer keeps its slot while it lasts. How far a handshake has
// come short of that counts for nothing, since a stranger gets as far as message 2 with a connect
// and a few bytes.
//
// Among the rest, what decides is what each remote address weighs: the connections it holds that
// have proven nothing, and those that ended without proving anything, each of which weighs one
// when it ends, half as much a minute later and nothing once it is as good as paid, six minutes
// on (SlotDebts). A newcomer may push out only a connection of an address that weighs at least as
// much as the newcomer's own would with it, so never one of its own address; of those, one of the
// heaviest address, the oldest first.
//
// So a paired device or a pairing on its way in, whose address owes nothing, gets a slot from
// the strangers crowding the listener, and keeps it through its handshake however long the way:
// a stranger's address, once it has had a connection end, weighs more than nothing, and with its
// newcomer more than the one connection the device's address holds. Strangers who wanted to push
// the device out would need a fresh address for each of some thirty connections within one
// handshake, fresh meaning not seen this session (or forgotten among thousands of others). The
// same weights keep one address from pushing out connections again and again: each connection
// it gets in weighs on it, while it lasts and after it ends. A newcomer heavier than every address
// that holds a slot is turned away, and so is every newcomer when all connections have proven
// themselves; but one from an address that owes nothing and holds nothing unproven always gets in
// while any connection has proven nothing, so strangers cannot hold the slots by timing.

#include <asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

namespace halcyonbay::network {

using SlotClock = std::chrono::steady_clock;

// How long the weight a connection that proved nothing left on its address takes to halve.
inline constexpr std::chrono::seconds SLOT_DEBT_HALF_LIFE{60};

// What the connections that ended without proving anything still weigh, by remote address. One
// session keeps one, for its own addresses only; at most MAX_ADDRESSES of them, the lightest
// forgotten first.
class SlotDebts {
 public:
  static constexpr std::size_t MAX_ADDRESSES = 4096;

  // A connection from `address` ended at `now` without proving anything.
  void charge(const asio::ip::address& address, SlotClock::time_point now);
  // A connection from `address` proved itself: the address owes nothing from here on.
  void forgive(const asio::ip::address& address);
  double owed(const asio::ip::address& address, SlotClock::time_point now) const;

 private:
  struct Debt {
    double amount = 0;
    SlotClock::time_point as_of;
  };
  // What is left of `debt` at `now`; nothing once so little is left that it is as good as paid.
  static double decayed(const Debt& debt, SlotClock::time_point now);
  void make_room(SlotClock::time_point now);

  std::map<asio::ip::address, Debt> debts_;
};

struct SlotHolder {
  std::uint64_t id = 0;
  asio::ip::address address;  // the remote end's
  bool proven = false;        // a paired device proved itself, or a pairing presented its code
};

// Of `holders`, oldest first, the one a newcomer from `newcomer` replaces at `now`, as the top of
// this file says; none when the newcomer is turned away.
std::optional<std::uint64_t> slot_to_replace(std::span<const SlotHolder> holders,
                                             const asio::ip::address& newcomer,
                                             const SlotDebts& debts, SlotClock::time_point now);

}  // namespace halcyonbay::network
