#pragma once

// What one paired device's receive sessions may hold at once, and all devices' together. A sender
// runs its jobs one at a time, so a few sessions cover a retry that overlaps the connection it
// replaces; a device that opens more only ties up this device's connections. What a session reads
// before any file moves (the renames, then the manifest) stays in memory until it ends, so it
// counts too, as about what it costs: its names' bytes and a fixed cost for each rename and each
// manifest entry, so that many short names count as much as they take. A device's share fits the
// largest receive a sender may make; the total is two such shares, so that whatever one device
// holds, another's largest receive still fits, and all receives together stay near a gigabyte
// however many devices send (bench/receive_manifest_memory.cpp measures that worst case). What a
// session holds is not held for ever: once its sender has moved it on by nothing but heartbeats
// and pauses for two minutes while another receive is turned away for room, it gives way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::transfer {

inline constexpr std::size_t RECEIVE_SESSIONS_PER_PEER = 4;
// What keeping one rename and one manifest entry costs besides its names, a little above what the
// benchmark measures (about 120 and 170 bytes).
inline constexpr std::uint64_t HELD_PER_RENAME = 128;
inline constexpr std::uint64_t HELD_PER_ENTRY = 192;
// The largest receive as counted (about 497 MiB): renames whose names fill the 64 MiB the rename
// inventory allows, 1,000,000 of them at HELD_PER_RENAME, then the largest manifest, 128 MiB of
// paths in 1,000,000 entries at HELD_PER_ENTRY.
inline constexpr std::uint64_t RECEIVE_BYTES_PER_PEER = 521'326'592;
inline constexpr std::uint64_t RECEIVE_BYTES_TOTAL = 2 * RECEIVE_BYTES_PER_PEER;

inline constexpr std::string_view RECEIVER_BUSY =
    "The receiving device is busy with other transfers from this device";
inline constexpr std::string_view RECEIVER_FULL =
    "The receiving device is busy with transfers from other devices";
// Why a session that held its room without moving on gave it up for a receive that was waiting.
inline constexpr std::string_view RECEIVER_IDLE =
    "The receiving device stopped waiting for this transfer's file data to make room for another "
    "transfer; what it received is kept, and the transfer goes on at the next attempt";

// Whether `error` is a receive turned away for room (RECEIVER_BUSY or RECEIVER_FULL, retryable).
bool is_refused_for_room(std::string_view error);
// Whether `error` ended a receive for room: turned away, or given up (RECEIVER_IDLE, retryable).
bool ended_for_room(std::string_view error);

class ReceiveSlot;

// RECEIVER_IDLE, retryable, once `slot` gives way after waiting since `since`; else none.
std::optional<std::string> given_way(const ReceiveSlot& slot,
                                     std::chrono::steady_clock::time_point since);

// One of the receive sessions of one device, with what it holds; given back when destroyed.
class ReceiveSlot {
 public:
  // A slot for `peer_id`, or none while it holds RECEIVE_SESSIONS_PER_PEER already.
  static Result<std::optional<ReceiveSlot>> take(const state::KeelwayState& state,
                                                 std::string peer_id);

  ReceiveSlot(ReceiveSlot&& other) noexcept;
  ReceiveSlot& operator=(ReceiveSlot&&) = delete;
  ReceiveSlot(const ReceiveSlot&) = delete;
  ~ReceiveSlot();

  // Why a receive must wait before it reads anything large: RECEIVER_BUSY while this device's
  // sessions hold their whole share, RECEIVER_FULL while all together hold the total; none while
  // there is room.
  Result<std::optional<std::string_view>> busy() const;

  // Counts `bytes` more as held by this session. Past this device's share or the total it adds
  // nothing and fails with RECEIVER_BUSY or RECEIVER_FULL, retryable.
  Status hold(std::uint64_t bytes);

  // Whether this session, waiting since `waiting_since` for its sender to send more than
  // heartbeats or pauses, should give up what it holds: it holds something, has waited the idle
  // bound, and meanwhile a receive was turned away for the room it takes (by busy() or hold()).
  // A sender that only pauses, or hashes a large file, keeps its receive while nobody waits.
  bool gives_way(std::chrono::steady_clock::time_point waiting_since) const;

 private:
  ReceiveSlot(state::KeelwayState state, std::string peer_id)
      : state_(std::move(state)), peer_id_(std::move(peer_id)) {}

  std::optional<state::KeelwayState> state_;  // none once moved from
  std::string peer_id_;
  std::uint64_t held_ = 0;
};

}  // namespace halcyonbay::transfer
