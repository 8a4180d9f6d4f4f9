#pragma once

// Peers' requests for a folder of their own, waiting for this device's user. They live in memory
// only, at most 64 at once and one per device, for 600 seconds each. The responder records them;
// the user's approve command takes one, the deny command drops one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "models/paired_device.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::destinations {

inline constexpr std::size_t MAX_PENDING_REQUESTS = 64;
inline constexpr std::string_view REQUEST_EXPIRED = "This destination request expired";
inline constexpr std::string_view ALREADY_CHOOSING =
    "A folder is already being chosen for this request.";
inline constexpr std::string_view NO_LONGER_PAIRED =
    "This device was forgotten before its request for a folder could be recorded.";
inline constexpr std::string_view TOO_MANY_REQUESTS =
    "Too many destination approval requests are pending. Review or dismiss an existing request "
    "first.";

// Removes and returns the request, which must not have expired (it is still valid in the second
// it expires). An unknown or expired id answers REQUEST_EXPIRED; an expired one is gone too.
Result<state::PendingDestinationRequest> take_request(const state::KeelwayState& state,
                                                      std::string_view request_id);
Result<state::PendingDestinationRequest> take_request_at(const state::KeelwayState& state,
                                                         std::string_view request_id,
                                                         std::int64_t now);

// A copy of the request, which stays pending, marked as having a folder chooser open for it
// until stop_choosing; an unknown or expired id answers REQUEST_EXPIRED (an expired one is
// dropped), and one marked already ALREADY_CHOOSING.
Result<state::PendingDestinationRequest> start_choosing(const state::KeelwayState& state,
                                                        std::string_view request_id);
Result<state::PendingDestinationRequest> start_choosing_at(const state::KeelwayState& state,
                                                           std::string_view request_id,
                                                           std::int64_t now);
// The chooser open for the request closed; the request, if still pending, waits for the user.
void stop_choosing(const state::KeelwayState& state, std::string_view request_id);

// Drops the request if it is there.
Status deny_request(const state::KeelwayState& state, std::string_view request_id);

// What recording a device's request did.
struct RecordedRequest {
  enum class Outcome {
    added,            // a new request; the user is to be told
    already_pending,  // the device's earlier request still waits, unchanged; the user is told again
    full,             // MAX_PENDING_REQUESTS others wait; nothing was added
  };
  Outcome outcome = Outcome::full;
  // The request that waits, for `added` and `already_pending`.
  std::string request_id;
  std::string peer_name;
  std::int64_t expires_at = 0;
};

// Drops the expired requests, then records one for `device` unless it has one already or the
// map is full; fails with NO_LONGER_PAIRED once the device is forgotten.
Result<RecordedRequest> record_request_at(const state::KeelwayState& state,
                                          const models::PairedDevice& device, std::int64_t now);

}  // namespace halcyonbay::destinations
