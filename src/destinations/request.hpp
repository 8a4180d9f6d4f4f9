#pragma once

// Asking a paired device about its destinations: one short connection (tag KCD1), one request,
// one answer. Runs only inside a sharing session and is dropped with the sharing-off sentence
// when the session ends.

#include <asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "models/destination_messages.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::destinations {

inline constexpr std::string_view DEVICE_UNAVAILABLE =
    "The paired device is unavailable or temporarily disabled";
inline constexpr std::string_view CONNECT_TIMED_OUT = "Destination connection timed out";
// With the retryable marker in front.
inline constexpr std::string_view REQUEST_TIMED_OUT = "Destination request timed out";

struct RequestDeadlines {
  std::chrono::steady_clock::duration connect = std::chrono::seconds(4);
  // The whole exchange, a little longer than the 30 seconds the responder allows itself, so that
  // a peer that went silent never holds a command for longer.
  std::chrono::steady_clock::duration exchange = std::chrono::seconds(35);
};

// Sends `request` to the enabled paired device `peer_id` and returns whatever answer arrives; the
// caller decides whether it is the answer it wanted. Refuses a responder whose key is not the
// paired one before revealing this device; another key where discovery saw the device moves on
// to its stored address, whose answer is final. Records the address that worked.
asio::awaitable<Result<models::DestinationResponse>> request(state::KeelwayState state,
                                                             std::string peer_id,
                                                             models::DestinationRequest request,
                                                             RequestDeadlines deadlines = {});

}  // namespace halcyonbay::destinations
