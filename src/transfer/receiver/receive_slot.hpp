#pragma once

// A bound on the receive sessions one paired device holds at once. A sender runs its jobs one at
// a time, so a few cover a retry that overlaps the connection it replaces; a device that opens
// more only ties up this device's connections and the memory of their manifests.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::transfer {

inline constexpr std::size_t RECEIVE_SESSIONS_PER_PEER = 4;
inline constexpr std::string_view RECEIVER_BUSY =
    "The receiving device is busy with other transfers from this device";

// One of the receive sessions of one device, given back when it is destroyed.
class ReceiveSlot {
 public:
  // A slot for `peer_id`, or none while it holds RECEIVE_SESSIONS_PER_PEER already.
  static Result<std::optional<ReceiveSlot>> take(const state::KeelwayState& state,
                                                 std::string peer_id);

  ReceiveSlot(ReceiveSlot&& other) noexcept;
  ReceiveSlot& operator=(ReceiveSlot&&) = delete;
  ReceiveSlot(const ReceiveSlot&) = delete;
  ~ReceiveSlot();

 private:
  ReceiveSlot(state::KeelwayState state, std::string peer_id)
      : state_(std::move(state)), peer_id_(std::move(peer_id)) {}

  std::optional<state::KeelwayState> state_;  // none once moved from
  std::string peer_id_;
};

}  // namespace halcyonbay::transfer
