/*
 * Repeatedly takes a snapshot of the unacknowledged cancellations, sends each one and records the
 * confirmed ones in the persisted state. `run` drives `deliver_pending`, which gets its list from
 * `pending`, awaits the sender between state accesses and hands each success to `acknowledge`. The
 * stored keys filter the next snapshot, so a failed send or save needs no retry queue.
 */
#include "cancellations/receipt_loop.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "common/log.hpp"
#include "scheduler/schedule_sync.hpp"
#include "scheduler/store.hpp"

namespace halcyonbay::cancellations {

namespace {

constexpr std::string_view kLog = "cancellations";

asio::awaitable<Status> send_receipt(state::KeelwayState state, models::ScheduledTransfer entry,
                                     models::ScheduleMessage message) {
  co_return co_await scheduler::send_message(std::move(state), std::move(entry),
                                             std::move(message));
}

}  // namespace

ReceiptSender standard_receipt_sender() {
  return send_receipt;
}

asio::awaitable<void> deliver_pending(state::KeelwayState state, EventSink& events,
                                      const ReceiptSender& send) {
  auto entries = state->persisted.with_read(pending);
  if (!entries) co_return;
  // Lives for one pass only: with entries for peers A, B, A and A failing, the second A entry is
  // skipped but B is still tried.
  std::set<std::string, std::less<>> failed;
  for (models::ScheduledTransfer& entry : *entries) {
    // Checked again per entry, because sharing may be switched off while a send is suspended.
    if (!state->network_safety.enabled()) co_return;
    // `pending` drops entries without a peer, so the dereference holds. The id and the key are
    // copied out before `entry` is moved into the send.
    const std::string peer_id = *entry.peer_id;
    if (failed.contains(peer_id)) continue;
    models::CancellationKey key{peer_id, entry.id};
    models::ScheduleMessage cancel = models::schedule_message::Cancel{entry.id};
    Status sent = co_await send(state, std::move(entry), std::move(cancel));
    if (!sent) {
      failed.insert(peer_id);
      log::info(kLog, "Cancellation remains pending until the receiver confirms it: {}",
                sent.error().message);
      continue;
    }
    if (Status acknowledged = acknowledge(state, std::move(key)); acknowledged) {
      scheduler::emit_changed(events);
    } else {
      log::warn(kLog, "Cancellation receipt will be retried: {}", acknowledged.error().message);
    }
  }
}

std::vector<models::ScheduledTransfer> pending(const state::PersistedState& persisted) {
  std::vector<models::ScheduledTransfer> out;
  for (const auto& entry : persisted.schedules) {
    if (entry.direction != models::schedule_direction::Outgoing) continue;
    if (entry.status != models::schedule_status::Cancelled || !entry.peer_id) continue;
    const bool paired = std::any_of(persisted.peers.begin(), persisted.peers.end(),
                                    [&](const auto& peer) { return peer.id == *entry.peer_id; });
    if (!paired) continue;
    if (persisted.acknowledged_cancellations.contains({*entry.peer_id, entry.id})) continue;
    out.push_back(entry);
  }
  return out;
}

Status acknowledge(const state::KeelwayState& state, models::CancellationKey key) {
  HB_TRY(state->persisted.with_write(
      [&](state::PersistedState& persisted) { persisted.acknowledged_cancellations.insert(key); }));
  // Saving follows the insert so that it covers the new key; the lambda copies `key`, leaving it
  // usable for the rollback.
  Status saved = state.persist();
  if (saved) return {};
  HB_TRY(state->persisted.with_write(
      [&](state::PersistedState& persisted) { persisted.acknowledged_cancellations.erase(key); }));
  return saved;
}

asio::awaitable<void> run(state::KeelwayState state, EventSink& events,
                          std::chrono::steady_clock::duration interval, ReceiptSender send) {
  for (;;) {
    if (state->network_safety.enabled()) co_await deliver_pending(state, events, send);
    // The pause starts after the pass: a 2-second pass with a 5-second interval starts every 7
    // seconds unless woken.
    co_await state->cancellation_wakeup.wait_for(interval);
  }
}

}  // namespace halcyonbay::cancellations
