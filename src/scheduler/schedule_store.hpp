#pragma once

// The schedule store: the list of scheduled and queued transfers inside the persisted state, and
// the operations the user's commands call on it. Every send to a paired device is an entry here
// (a send only queues one), and so is every transfer planned for later, to a paired device or
// into a local folder. Mirrors of a peer's entries are in incoming_mirrors.hpp, the run loop's
// transitions in run_transitions.hpp, readiness and progress in readiness.hpp.
//
// Statuses: "Scheduled", "Waiting", "Running", "Blocked" (unfinished) and "Completed", "Failed",
// "Cancelled", "Declined" (finished). Each operation here saves and then emits
// "schedules-changed"; see store.hpp for the conventions they share.

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/policies.hpp"
#include "models/scheduled_transfer.hpp"
#include "models/transfer_record.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::scheduler {

// The target of this module's diagnostics.
inline constexpr std::string_view LOG_TARGET = "scheduler";

inline constexpr std::string_view DEFAULT_DESTINATION_ID = "default";
inline constexpr std::string_view DEFAULT_DESTINATION_NAME = "Default receive folder";
inline constexpr std::string_view SCHEDULE_GONE = "That schedule no longer exists";
inline constexpr std::string_view RECEIVE_ONLY_CONNECTION =
    "This connection is configured for receiving only. Change its direction from Connections "
    "before sending.";

// A transfer for a chosen time: to a paired device (`peer_id`) or into a local folder
// (`destination`).
struct NewSchedule {
  std::vector<std::string> paths;
  std::optional<std::string> peer_id;
  std::optional<std::string> destination;  // local-folder entries only
  std::int64_t due_at = 0;
  models::ConflictPolicy conflict_policy = models::ConflictPolicy::KeepBoth;
  bool verify_destination = false;  // local-folder entries only
  std::optional<std::string> remote_destination_id;
  std::optional<std::string> remote_destination_name;
  std::optional<std::string> remote_destination_path;
};

// A send to a paired device, queued to run as soon as it can.
struct NewQueuedSend {
  std::vector<std::string> paths;
  std::string peer_id;
  models::ConflictPolicy conflict_policy = models::ConflictPolicy::KeepBoth;
  std::optional<std::string> remote_destination_id;
  std::optional<std::string> remote_destination_name;
  std::optional<std::string> remote_destination_path;
};

// Scans the selection, appends a "Scheduled" entry and saves. A device entry is then announced
// to its peer once, by a task started on `background`.
Result<models::ScheduledTransfer> create(asio::any_io_executor background, EventSink& events,
                                         const state::KeelwayState& state, NewSchedule request);

// Scans the selection, appends a "Waiting" entry of kind "Queued" and saves. Never announced.
Result<models::ScheduledTransfer> enqueue(EventSink& events, const state::KeelwayState& state,
                                          NewQueuedSend request);

// Cancels an entry that has not started, leaves its history record and wakes the receipt loop.
Status cancel(EventSink& events, const state::KeelwayState& state, std::string_view id);

// Takes a failed device entry back to "Waiting" when its sources are unchanged.
Status retry_failed(EventSink& events, const state::KeelwayState& state, std::string_view id);

// The change retry_failed makes, checked again under the caller's write lock.
Status restart_failed_outgoing(models::ScheduledTransfer& entry, std::int64_t now);

// Lets a blocked entry run again, with fresh pre-transfer checks.
Status retry_checks(EventSink& events, const state::KeelwayState& state, std::string_view id);

// Points an outgoing entry that has not started at another destination on the receiver.
Status update_remote_destination(EventSink& events, const state::KeelwayState& state,
                                 std::string_view id, std::string destination_id,
                                 std::string destination_name,
                                 std::optional<std::string> destination_path);

// Every entry of both directions, by due time; equal due times keep their list order.
Result<std::vector<models::ScheduledTransfer>> list(const state::KeelwayState& state);

// The history record a finished outgoing entry leaves: "Local" without a peer, else "Sent".
models::TransferRecord history_for(const models::ScheduledTransfer& entry, std::string_view outcome,
                                   std::string detail, std::uint64_t bytes, std::uint64_t files,
                                   std::int64_t finished_at, std::string job_id);

}  // namespace halcyonbay::scheduler
