#pragma once

// Pairings that wait for the user: each side of a successful pairing run keeps the other device
// here with the short authentication string, for 600 seconds. Only the user's confirmation, after
// comparing the strings, makes it a paired device.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/paired_device.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::network {

inline constexpr std::string_view PAIRING_EXPIRED_MESSAGE =
    "This pairing confirmation expired; create a fresh code and compare again";
inline constexpr std::string_view PAIRING_SAS_CHANGED_MESSAGE =
    "The pairing verification code changed. Reject this attempt and create a fresh code.";

// Keeps `device` as a pending pairing and returns its new id; purges the expired ones first.
Result<std::string> store_pending_pairing(const state::KeelwayState& state,
                                          models::PairedDevice device, std::string sas);
Result<std::string> store_pending_pairing_at(const state::KeelwayState& state,
                                             models::PairedDevice device, std::string sas,
                                             std::int64_t now);

// Takes the pending pairing out (whatever the outcome), checks its expiry and the SAS the user
// confirmed, adds the device (saving the state) and emits "devices-changed". Returns the device
// as the pairing run built it.
Result<models::PairedDevice> confirm_pairing(const state::KeelwayState& state, EventSink& events,
                                             std::string_view pending_id, std::string_view sas);
Result<models::PairedDevice> confirm_pairing_at(const state::KeelwayState& state, EventSink& events,
                                                std::string_view pending_id, std::string_view sas,
                                                std::int64_t now);

// Forgets the pending pairing; an unknown id is no error. The other device is not told.
Status reject_pairing(const state::KeelwayState& state, std::string_view pending_id);

}  // namespace halcyonbay::network
