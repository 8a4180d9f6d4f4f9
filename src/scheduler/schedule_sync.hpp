#pragma once

// Schedule synchronisation (connection tag KCS1): a sender tells the paired receiver about the
// entries that will send to it, so the receiver shows them as mirrors before any byte moves, and
// tells it when a job was cancelled, which the receiver acknowledges. Every exchange is one short
// connection: connect, tag, the authenticated handshake, one message and, for a cancellation only,
// one acknowledgement.
//
// Announcements go out right after a device entry is created, and again each time the paired
// device is found on the network. The responder is receive_connection.hpp.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/schedule_messages.hpp"
#include "models/scheduled_transfer.hpp"
#include "network/discovery_browser.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::scheduler {

// The initiator's bound for a whole exchange, connecting included.
inline constexpr std::chrono::seconds SCHEDULE_EXCHANGE_LIMIT{12};

// The announcement of an entry.
models::ScheduleNotice notice_message(const models::ScheduledTransfer& entry);

// Sends `message` to the entry's peer under the sharing guard and within `limit`. A "Cancel"
// succeeds only when the peer acknowledged that very id. Failures to reach the peer, and the time
// limit, are retryable.
asio::awaitable<Status> send_message(
    state::KeelwayState state, models::ScheduledTransfer entry, models::ScheduleMessage message,
    std::chrono::steady_clock::duration limit = SCHEDULE_EXCHANGE_LIMIT);

// The exchange itself, without the guard and the limit.
asio::awaitable<Status> send_message_enabled(state::KeelwayState state,
                                             models::ScheduledTransfer entry,
                                             models::ScheduleMessage message);

// Announces one entry ("Upsert").
asio::awaitable<Status> send_notice(state::KeelwayState state, models::ScheduledTransfer entry);

// The task create() starts for a new device entry: one announcement; no retry of its own, the
// next discovery of the device announces it again.
asio::awaitable<void> announce_new_entry(state::KeelwayState state, EventSink& events,
                                         models::ScheduledTransfer entry);

// Announces a paired device's pending entries one at a time, stopping at the first failure.
asio::awaitable<void> sync_with_peer(state::KeelwayState state, std::string device_id);

// What discovery calls when a paired device's announcement resolves: wakes that device's waiting
// entries, then starts a task on `background` that wakes the receipt loop and announces its
// pending entries.
network::PairedDeviceFound paired_device_found(asio::any_io_executor background,
                                               state::KeelwayState state, EventSink& events);

}  // namespace halcyonbay::scheduler
