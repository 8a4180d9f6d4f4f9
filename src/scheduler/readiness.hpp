#pragma once

// The questions the run loop asks the schedule store (which entry may run now, how long to sleep
// until one may), what happens when a paired device comes online, where a transfer's saved
// progress lives, and how a retry wait is told to the user.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/scheduled_transfer.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::scheduler {

// How long an entry waits after a retryable failure, and what the retry texts say.
inline constexpr std::int64_t RETRY_DELAY_SECONDS = 5;
// After attempts in a row that the receiving device refused while it still held the entry's last
// attempt (still saving it on a slow or stalled disk), the wait doubles with each, up to this.
inline constexpr std::int64_t LONGEST_RETRY_DELAY_SECONDS = 120;

// How long an entry waits after a retryable failure that came after `held` attempts in a row
// (this one included) that the receiving device refused while it still held the last one.
std::int64_t retry_delay_seconds(std::uint32_t held);
// The longest the run loop sleeps without a save waking it; also its wait when nothing is due.
inline constexpr std::chrono::seconds LONGEST_WAIT{3600};

// A copy of the outgoing entry that may run now: due, "Scheduled" or "Waiting", and either a
// local-folder entry or one whose enabled paired device is reachable while sharing is on; or a
// send set aside while paused that the user has resumed (paused_send.hpp). The earliest due wins;
// equal due times go by list order. Fails with the poisoned sentence of the state or of the sends
// set aside.
Result<std::optional<models::ScheduledTransfer>> next_ready(const state::KeelwayState& state,
                                                            std::int64_t now);
Result<std::optional<models::ScheduledTransfer>> next_ready(const state::KeelwayState& state);

// Whole seconds until the earliest runnable entry falls due, between 1 and LONGEST_WAIT; sharing
// is not considered. LONGEST_WAIT when nothing is waiting.
Result<std::chrono::seconds> next_deadline(const state::KeelwayState& state, std::int64_t now);
Result<std::chrono::seconds> next_deadline(const state::KeelwayState& state);

// A paired device was found on the network: its waiting outgoing entries may try now. Saves and
// emits only when some entry changed.
Status wake_peer(EventSink& events, const state::KeelwayState& state, std::string_view device_id);

// Bytes and files already safe at the receiver.
struct SavedProgress {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  friend bool operator==(const SavedProgress&, const SavedProgress&) = default;
};

// Stores a transfer's progress, clamped to its totals, and saves; no event. The sender passes no
// `incoming_peer` and reaches this device's own entry; the receiver passes the authenticated
// sender and reaches only that sender's mirror. No matching entry: nothing changes or is saved.
Status update_progress(const state::KeelwayState& state, std::string_view id, std::uint64_t bytes,
                       std::uint64_t files,
                       std::optional<std::string_view> incoming_peer = std::nullopt);

// The saved progress of the entry update_progress would change; none when there is no such entry
// or the lock is poisoned.
std::optional<SavedProgress> current_progress(
    const state::KeelwayState& state, std::string_view id,
    std::optional<std::string_view> incoming_peer = std::nullopt);

// The user text of a retry wait of `delay_seconds` after `error` ended an attempt with `bytes` and
// `files` safe.
std::string retry_waiting_detail(const models::ScheduledTransfer& entry, std::string_view error,
                                 std::uint64_t bytes, std::uint64_t files,
                                 std::int64_t delay_seconds = RETRY_DELAY_SECONDS);

// After this many attempts in a row that the receiving device turned away for room, the wait
// says so instead of the last attempt's sentence.
inline constexpr std::uint32_t TURNED_AWAY_TOLD_AFTER = 3;

// The user text of a retry wait after the receiving device turned `times` attempts in a row away
// for room.
std::string turned_away_detail(const models::ScheduledTransfer& entry, std::uint32_t times);

// "transfer-progress" for a send `entry` that moves no data for now: `held_status` and
// `current_file` say why, `bytes` and `files` (at most the entry's totals) what is saved.
void emit_held_progress(EventSink& events, const models::ScheduledTransfer& entry,
                        std::string_view held_status, std::string_view current_file,
                        std::uint64_t bytes, std::uint64_t files, std::string message);

// "transfer-progress" for an entry waiting to reconnect.
void emit_waiting_progress(EventSink& events, const models::ScheduledTransfer& entry,
                           std::uint64_t bytes, std::uint64_t files, std::string message);

// The entries announced to a paired device when it is found: scheduled (not queued) outgoing
// entries to it that are "Scheduled", "Waiting" or "Running", in list order.
std::vector<models::ScheduledTransfer> entries_to_announce(const state::PersistedState& persisted,
                                                           std::string_view device_id);

}  // namespace halcyonbay::scheduler
