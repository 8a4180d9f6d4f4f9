#pragma once

// Cancellation receipts on the sending side: when the user cancels a transfer to a paired device,
// that device must learn of it even if it is offline now, or it would keep its mirror waiting or
// accept the transfer when the connection comes back. The receipt loop sends a "Cancel" for every
// cancelled outgoing entry until the peer acknowledges it, every 5 seconds and whenever
// `cancellation_wakeup` is signalled, while sharing is on.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/schedule_messages.hpp"
#include "models/scheduled_transfer.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::cancellations {

inline constexpr std::chrono::seconds RECEIPT_PASS_INTERVAL{5};

// The cancelled outgoing entries to a paired device whose receipt was not acknowledged yet, in
// list order; read under the caller's lock.
std::vector<models::ScheduledTransfer> pending(const state::PersistedState& persisted);

// Records that the peer acknowledged a receipt, and saves; when the save fails the key is taken
// out again, so the receipt stays pending.
Status acknowledge(const state::KeelwayState& state, models::CancellationKey key);

// Sends one "Cancel" for an entry and succeeds only when the peer acknowledged it.
using ReceiptSender = std::function<asio::awaitable<Status>(
    state::KeelwayState, models::ScheduledTransfer, models::ScheduleMessage)>;
// scheduler::send_message with its own time limit.
ReceiptSender standard_receipt_sender();

// One pass over the pending receipts, while sharing stays on. A peer that failed once waits for
// the next pass with all its receipts, so an offline peer costs one connection attempt a pass.
asio::awaitable<void> deliver_pending(state::KeelwayState state, EventSink& events,
                                      const ReceiptSender& send);

// The loop; never ends. `interval` is the pause between passes.
asio::awaitable<void> run(state::KeelwayState state, EventSink& events,
                          std::chrono::steady_clock::duration interval = RECEIPT_PASS_INTERVAL,
                          ReceiptSender send = standard_receipt_sender());

}  // namespace halcyonbay::cancellations
