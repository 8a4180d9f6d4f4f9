/*
 * Signals and waits share one waiter list, whose mutex also guards the stored flag. A signal
 * completes the oldest waiter or sets the flag; a wait consumes the flag or parks, and throws
 * operation_aborted when it was neither signalled nor timed out.
 */
#include "platform/async/notify.hpp"

#include <asio/error.hpp>
#include <system_error>

namespace halcyonbay::platform::async {
namespace {

bool consume(bool& stored) {
  if (!stored) return false;
  stored = false;
  return true;
}

}  // namespace

Notify::Notify() : waiters_(std::make_shared<detail::Waiters<State>>()) {}

Notify::~Notify() {
  detail::close(*waiters_);
}

void Notify::notify_one() {
  std::optional<detail::Completion> woken;
  {
    std::lock_guard lock(waiters_->mutex);
    woken = waiters_->take_oldest();
    if (!woken) waiters_->state.stored = true;
  }
  // Completed after the lock is released, so nothing the completion runs finds the mutex held by
  // this call.
  if (woken) std::move(*woken).complete(detail::Wake::signalled);
}

asio::awaitable<void> Notify::wait() {
  auto wake = co_await detail::park(waiters_, [](State& s) { return consume(s.stored); });
  if (wake != detail::Wake::signalled) {
    throw std::system_error(asio::error::operation_aborted);
  }
}

asio::awaitable<bool> Notify::wait_for(std::chrono::steady_clock::duration timeout) {
  auto wake = co_await detail::park(
      waiters_, [](State& s) { return consume(s.stored); }, timeout);
  switch (wake) {
    case detail::Wake::signalled:
      co_return true;
    case detail::Wake::timed_out:
      co_return false;
    default:
      throw std::system_error(asio::error::operation_aborted);
  }
}

}  // namespace halcyonbay::platform::async
