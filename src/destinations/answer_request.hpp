#pragma once

// What this device answers a paired device's destination request, apart from the connection it
// came over. An error means no answer at all: the responder ends the connection with it.

#include <cstdint>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/destination_messages.hpp"
#include "models/paired_device.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::destinations {

// `device` is the authenticated asker. List and ListChildren answer what that device may see,
// shortened to fit one message; RequestApproval records a request for the user and emits
// "destination-approval-requested" for it, or for the device's request that still waits; Revoke
// removes the device from a folder's allowed devices, and only itself.
Result<models::DestinationResponse> answer_request(const state::KeelwayState& state,
                                                   EventSink& events,
                                                   const models::PairedDevice& device,
                                                   const models::DestinationRequest& request,
                                                   std::int64_t now);

}  // namespace halcyonbay::destinations
