#include "transfer/receiver/receive_slot.hpp"

#include <algorithm>

#include "scheduler/markers.hpp"
#include "transfer/connection/rename_batches.hpp"
#include "transfer/receiver/receive_job.hpp"

namespace halcyonbay::transfer {

// A device's share fits the largest receive it may make, which is therefore never turned away for
// good: renames whose names fill the counted limit, each with its cost, then the largest manifest.
static_assert(RECEIVE_BYTES_PER_PEER ==
              RenameInventory::MAX_COUNTED_BYTES + RenameInventory::MAX_ANNOUNCED * HELD_PER_RENAME +
                  ManifestLimits{}.path_bytes + ManifestLimits{}.entries * HELD_PER_ENTRY);

namespace {

using state::ReceiveHolding;
using state::ReceiveHoldings;

// Why `mine` or `all` cannot hold `bytes` more; none when they can. A refusal is noted where it
// names the sessions in the way, so that those that wait idle give way (ReceiveSlot::gives_way).
std::optional<std::string_view> beyond(ReceiveHolding& mine, ReceiveHoldings& all,
                                       std::uint64_t bytes) {
  const auto now = std::chrono::steady_clock::now();
  if (bytes > RECEIVE_BYTES_PER_PEER - mine.bytes) {
    mine.refused_at = now;
    return RECEIVER_BUSY;
  }
  if (bytes > RECEIVE_BYTES_TOTAL - all.bytes) {
    all.refused_at = now;
    return RECEIVER_FULL;
  }
  return std::nullopt;
}

}  // namespace

bool is_refused_for_room(std::string_view error) {
  if (!error.starts_with(scheduler::RETRYABLE_MARKER)) return false;
  error.remove_prefix(scheduler::RETRYABLE_MARKER.size());
  return error == RECEIVER_BUSY || error == RECEIVER_FULL;
}

bool ended_for_room(std::string_view error) {
  return is_refused_for_room(error) || error == scheduler::retryable_error(RECEIVER_IDLE);
}

std::optional<std::string> given_way(const ReceiveSlot& slot,
                                     std::chrono::steady_clock::time_point since) {
  if (!slot.gives_way(since)) return std::nullopt;
  return scheduler::retryable_error(RECEIVER_IDLE);
}

Result<std::optional<ReceiveSlot>> ReceiveSlot::take(const state::KeelwayState& state,
                                                     std::string peer_id) {
  auto taken = state->receive_sessions.with_lock([&](ReceiveHoldings& all) {
    ReceiveHolding& mine = all.by_peer[peer_id];
    if (mine.sessions >= RECEIVE_SESSIONS_PER_PEER) return false;
    ++mine.sessions;
    return true;
  });
  if (!taken) return taken.take_error();
  if (!*taken) return std::optional<ReceiveSlot>();
  return std::optional<ReceiveSlot>(ReceiveSlot(state, std::move(peer_id)));
}

ReceiveSlot::ReceiveSlot(ReceiveSlot&& other) noexcept
    : state_(std::move(other.state_)), peer_id_(std::move(other.peer_id_)), held_(other.held_) {
  other.state_.reset();
  other.held_ = 0;
}

ReceiveSlot::~ReceiveSlot() {
  if (!state_) return;
  (void)(*state_)->receive_sessions.with_lock([&](ReceiveHoldings& all) {
    auto mine = all.by_peer.find(peer_id_);
    if (mine == all.by_peer.end()) return;
    mine->second.bytes -= held_;
    all.bytes -= held_;
    if (--mine->second.sessions == 0) all.by_peer.erase(mine);
  });
}

Result<std::optional<std::string_view>> ReceiveSlot::busy() const {
  // Nothing more fits once a single byte does not.
  return (*state_)->receive_sessions.with_lock([&](ReceiveHoldings& all) {
    return beyond(all.by_peer[peer_id_], all, 1);
  });
}

Status ReceiveSlot::hold(std::uint64_t bytes) {
  auto refused = (*state_)->receive_sessions.with_lock([&](ReceiveHoldings& all) {
    ReceiveHolding& mine = all.by_peer[peer_id_];
    auto why = beyond(mine, all, bytes);
    if (!why) {
      mine.bytes += bytes;
      all.bytes += bytes;
      held_ += bytes;
    }
    return why;
  });
  if (!refused) return refused.take_error();
  if (*refused) return fail(scheduler::retryable_error(**refused));
  return {};
}

bool ReceiveSlot::gives_way(std::chrono::steady_clock::time_point waiting_since) const {
  if (held_ == 0) return false;
  auto gives = (*state_)->receive_sessions.with_lock([&](ReceiveHoldings& all) {
    const ReceiveHolding& mine = all.by_peer[peer_id_];
    const auto now = std::chrono::steady_clock::now();
    return now - waiting_since >= all.idle_bound &&
           std::max(all.refused_at, mine.refused_at) > waiting_since;
  });
  return gives && *gives;
}

}  // namespace halcyonbay::transfer
