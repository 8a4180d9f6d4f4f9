#pragma once

// The store operations around one run of an outgoing entry: before it (mark_running), when the
// attempt must wait or is blocked, when it ends (the four finishes, each leaving one history
// record), and once at start-up for runs the previous process left unfinished. The receiver also
// calls mark_blocked, for its sender's mirror.
//
// The finishes take the entry as the run loop picked it: they find the stored entry by its id and
// build the history record from the copy. `job_id` names the transfer's ledger when it is not the
// entry's id (a scheduled local copy runs under an id of its own).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/command_results.hpp"
#include "models/scheduled_transfer.hpp"
#include "scheduler/readiness.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::scheduler {

// "Waiting" or "Scheduled" becomes "Running"; anything else is refused and nothing changes. When
// the save fails the entry is put back as it was, so it is neither stuck running nor out of the
// user's reach.
Status mark_running(EventSink& events, const state::KeelwayState& state, std::string_view id);

// A running send that the user holds paused between attempts says so, with what is saved, and
// is returned as it then stands; mark_resumed gives it back the detail of a run that starts from
// its saved progress. An entry no longer running is left as it is.
Result<models::ScheduledTransfer> mark_paused(EventSink& events, const state::KeelwayState& state,
                                              std::string_view id);
Status mark_resumed(EventSink& events, const state::KeelwayState& state, std::string_view id);

// An unfinished entry waits `delay_seconds` with `detail`; a finished one is refused.
Status mark_waiting(EventSink& events, const state::KeelwayState& state, std::string_view id,
                    std::string detail, std::int64_t delay_seconds = RETRY_DELAY_SECONDS);

// An unfinished entry waits for the user's recheck with `detail` (the whole blocked sentence) and
// the given counts; a finished one is left as it is. `incoming_peer` as for update_progress.
Status mark_blocked(EventSink& events, const state::KeelwayState& state, std::string_view id,
                    std::string detail, std::uint64_t bytes, std::uint64_t files,
                    std::optional<std::string_view> incoming_peer = std::nullopt);

Status finish_completed(EventSink& events, const state::KeelwayState& state,
                        const models::ScheduledTransfer& picked,
                        const models::TransferResult& result);
Status finish_failed(EventSink& events, const state::KeelwayState& state,
                     const models::ScheduledTransfer& picked, std::string error,
                     std::optional<std::string> job_id = std::nullopt);
// `reason` is the recipient's sentence without its declined marker.
Status finish_declined(EventSink& events, const state::KeelwayState& state,
                       const models::ScheduledTransfer& picked, std::string_view reason,
                       std::optional<std::string> job_id = std::nullopt);
Status finish_cancelled(EventSink& events, const state::KeelwayState& state,
                        const models::ScheduledTransfer& picked, std::string_view reason,
                        std::optional<std::string> job_id = std::nullopt);

// Every "Running" entry of either direction waits again; saves only when one changed.
Status recover_interrupted(EventSink& events, const state::KeelwayState& state);

}  // namespace halcyonbay::scheduler
