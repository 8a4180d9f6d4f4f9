#pragma once

// Cancellation receipts on the receiving side: a paired sender tells this device that it
// cancelled a job, this device records the receipt and acknowledges it, and from then on that job
// is never received here again: a running receive of it stops, and later attempts are refused.
//
// A receipt's key is the authenticated sender's id with the job id it sent; the job id must be 1
// to 128 bytes. Of each paired sender the newest RECEIPTS_PER_PEER keys are kept.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/paired_device.hpp"
#include "platform/async/first_of.hpp"
#include "platform/async/serial.hpp"
#include "platform/noise/transport.hpp"
#include "state/keelway_state.hpp"
#include "state/persisted_state.hpp"

namespace halcyonbay::cancellations {

inline constexpr std::string_view CANCELLED_BY_SENDER = "Transfer cancelled by sender";
inline constexpr std::size_t RECEIPTS_PER_PEER = 500;

// Whether the sender `peer_id` cancelled `job_id`, read under the caller's lock: a recorded
// receipt says yes; a request of that job this device declined says no; otherwise yes when the
// sender's mirror of the job is "Cancelled".
bool is_cancelled(const state::PersistedState& persisted, std::string_view peer_id,
                  std::string_view job_id);

// Records a receipt under the caller's write lock: the key, the job's incoming requests removed,
// its mirror and history brought in line. Idempotent. `now` stamps what it finishes.
void apply_incoming(state::PersistedState& persisted, const models::PairedDevice& sender,
                    std::string_view job_id, std::int64_t now);

// Checks the id, applies the receipt, saves and wakes every guarded receive.
Status persist_incoming(const state::KeelwayState& state, const models::PairedDevice& sender,
                        std::string_view job_id);

// Answers one "Cancel" on a schedule connection: records it, emits "schedules-changed" and writes
// the acknowledgement. Nothing is written when recording failed, so the sender tries again.
asio::awaitable<Status> receive(state::KeelwayState state, EventSink& events,
                                models::PairedDevice sender, std::string job_id,
                                asio::ip::tcp::socket& stream,
                                platform::noise::Transport& transport);

namespace detail {

// Whether the job is cancelled now, under the read lock.
Result<bool> cancelled_now(const state::KeelwayState& state, std::string_view peer_id,
                           std::string_view job_id);

// Completes with CANCELLED_BY_SENDER (or the lock's sentence) once a change on `receiver` shows
// the job cancelled; until then it waits.
asio::awaitable<Status> until_cancelled(state::KeelwayState state, std::string peer_id,
                                        std::string job_id,
                                        platform::async::Watch::Receiver receiver);

}  // namespace detail

// Runs `receive` until it ends, or until the sender's receipt for the job arrives: then the
// receive is dropped where it waits and the result is CANCELLED_BY_SENDER. A job already
// cancelled never starts.
template <class T>
asio::awaitable<Result<T>> guard_incoming(state::KeelwayState state, std::string peer_id,
                                          std::string job_id, asio::awaitable<Result<T>> receive) {
  auto executor = co_await asio::this_coro::executor;
  if (!platform::async::is_strand(executor)) {
    co_return co_await platform::async::on_own_strand(
        executor, guard_incoming(std::move(state), std::move(peer_id), std::move(job_id),
                                 std::move(receive)));
  }
  // Subscribed before the first check, so that no receipt between the two goes unseen.
  auto receiver = state->cancellation_watch.subscribe();
  auto cancelled = detail::cancelled_now(state, peer_id, job_id);
  if (!cancelled) co_return cancelled.take_error();
  if (*cancelled) co_return fail(std::string(CANCELLED_BY_SENDER));

  auto watch = detail::until_cancelled(std::move(state), std::move(peer_id), std::move(job_id),
                                       std::move(receiver));
  auto ended = co_await platform::async::first_of(std::move(receive), std::move(watch));
  if (ended.index() == 0) co_return std::move(std::get<0>(ended));
  co_return std::get<1>(ended).take_error();
}

}  // namespace halcyonbay::cancellations
