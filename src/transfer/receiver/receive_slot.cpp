#include "transfer/receiver/receive_slot.hpp"

namespace halcyonbay::transfer {

Result<std::optional<ReceiveSlot>> ReceiveSlot::take(const state::KeelwayState& state,
                                                     std::string peer_id) {
  auto taken = state->receive_sessions.with_lock([&](std::map<std::string, std::size_t>& held) {
    std::size_t& count = held[peer_id];
    if (count >= RECEIVE_SESSIONS_PER_PEER) return false;
    ++count;
    return true;
  });
  if (!taken) return taken.take_error();
  if (!*taken) return std::optional<ReceiveSlot>();
  return std::optional<ReceiveSlot>(ReceiveSlot(state, std::move(peer_id)));
}

ReceiveSlot::ReceiveSlot(ReceiveSlot&& other) noexcept
    : state_(std::move(other.state_)), peer_id_(std::move(other.peer_id_)) {
  other.state_.reset();
}

ReceiveSlot::~ReceiveSlot() {
  if (!state_) return;
  (void)(*state_)->receive_sessions.with_lock([&](std::map<std::string, std::size_t>& held) {
    auto count = held.find(peer_id_);
    if (count == held.end()) return;
    if (--count->second == 0) held.erase(count);
  });
}

}  // namespace halcyonbay::transfer
