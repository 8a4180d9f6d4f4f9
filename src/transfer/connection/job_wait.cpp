/*
 * Holds a job at a checkpoint while its pause flag is set, by polling: each round reads the cancel
 * flag, then the pause flag, then waits one step on a coroutine timer, which blocks no thread. The
 * remote form also writes one control per round, and a failed write ends the wait with its error.
 */
#include "transfer/connection/job_wait.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <string>

#include "transfer/connection/control.hpp"

namespace halcyonbay::transfer {

namespace tc = models::transfer_control;

namespace {

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<Status> wait_for_job(const state::JobControl& control,
                                     std::chrono::steady_clock::duration step) {
  while (true) {
    if (is_cancelled(control)) co_return fail(std::string(TRANSFER_CANCELLED));
    if (!is_paused(control)) co_return Status{};
    co_await sleep_for(step);
  }
}

asio::awaitable<Status> wait_for_remote_job(const state::JobControl& control,
                                            TransferConnection& connection,
                                            std::uint16_t protocol_version,
                                            std::chrono::steady_clock::duration step) {
  // Stays false for a job that was not paused, and on protocol 6, so neither sends a closing
  // message.
  bool receiver_told = false;
  while (true) {
    if (is_cancelled(control)) co_return fail(std::string(TRANSFER_CANCELLED));
    if (!is_paused(control)) break;
    models::TransferControl heartbeat = tc::KeepAlive{};
    if (protocol_version > 6) {
      heartbeat = tc::SenderPaused{true};
      receiver_told = true;
    }
    // Sent before the sleep, so the receiver hears of a pause at once and then about every 3 s by
    // default, inside its 12 s deadline.
    if (Status sent = co_await write_control(connection, heartbeat); !sent) co_return sent;
    co_await sleep_for(step);
  }
  if (receiver_told) {
    // Named: g++ 12 may destroy a temporary inside a co_await expression twice.
    const models::TransferControl resumed = tc::SenderPaused{false};
    co_return co_await write_control(connection, resumed);
  }
  co_return Status{};
}

}  // namespace halcyonbay::transfer
