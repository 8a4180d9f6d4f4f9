#pragma once

// Mirrors: the entries a paired sender announced or started, kept in the same schedule list with
// direction "Incoming" so the user sees what is coming, from whom, when and into which folder.
// This device never runs or cancels a mirror; the sender drives it through schedule
// synchronisation (upsert_incoming) and the receiver's calls during a transfer.
//
// Everything here is reached on a peer's behalf, so a mirror is found by its id, direction
// "Incoming" and the authenticated sender's id together; an id that already names an entry of
// this device or of another peer is refused. The receiver passes the sender as `incoming_peer`.
// A mirror's names and sentences are kept at most MAX_KEPT_TEXT_BYTES long (kept_text.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/manifest.hpp"
#include "models/paired_device.hpp"
#include "models/schedule_messages.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::scheduler {

// Ids a peer may give an entry: 1 to 128 bytes.
inline constexpr std::size_t MAX_PEER_ID_BYTES = 128;
bool valid_peer_job_id(std::string_view id);

// The sender announced an entry: made or refreshed as "Scheduled" (a running mirror stays
// running). Ignored for a job the sender already cancelled; saves nothing when nothing changed.
Status upsert_incoming(EventSink& events, const state::KeelwayState& state,
                       const models::PairedDevice& sender, const models::ScheduleNotice& notice);

// A transfer that belongs to the sender's entry `id` starts: its mirror is made or becomes
// "Running". Refused with "Transfer cancelled by sender" for a job the sender cancelled.
Status mark_incoming_running(EventSink& events, const state::KeelwayState& state,
                             std::string_view id, const models::TransferStart& start,
                             const models::PairedDevice& sender);

// The receive stopped with a retryable error; a finished mirror stays as it is. `why`, when given,
// leads its detail (the sending device's disk stopped).
Status mark_incoming_waiting(EventSink& events, const state::KeelwayState& state,
                             std::string_view id, std::uint64_t bytes, std::uint64_t files,
                             std::string_view sender_name,
                             std::optional<std::string_view> incoming_peer = std::nullopt,
                             std::string_view why = {});

// The sender cancelled during the receive.
Status mark_incoming_cancelled(EventSink& events, const state::KeelwayState& state,
                               std::string_view id, std::uint64_t bytes, std::uint64_t files,
                               std::optional<std::string_view> incoming_peer = std::nullopt);

// Every file arrived and was verified; `saved_to` names where. A cancelled mirror refuses with
// "Transfer cancelled by sender".
Status mark_incoming_completed(EventSink& events, const state::KeelwayState& state,
                               std::string_view id, std::string saved_to,
                               std::optional<std::string_view> incoming_peer = std::nullopt);

// The sharing session stopped: every running mirror waits for its sender to reconnect.
Status pause_incoming_for_safety(EventSink& events, const state::KeelwayState& state);

}  // namespace halcyonbay::scheduler
