/*
 * A coroutine lock over a shared waiter list: one flag records ownership, lock() parks while it is
 * set, and releasing a guard either hands ownership to the longest waiter or clears the flag.
 */
#include "platform/async/mutex.hpp"

#include <asio/error.hpp>
#include <system_error>

namespace halcyonbay::platform::async {
namespace {

// Callers hold the waiters' mutex, which makes the test and the set one step.
bool acquire(bool& locked) {
  if (locked) return false;
  locked = true;
  return true;
}

}  // namespace

Mutex::Guard& Mutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    waiters_ = std::move(other.waiters_);
  }
  return *this;
}

void Mutex::Guard::unlock() {
  // Emptying the member first turns a second unlock into a no-op.
  auto waiters = std::move(waiters_);
  if (!waiters) return;
  std::optional<detail::Completion> next;
  {
    std::lock_guard lock(waiters->mutex);
    // The lock passes straight to the oldest waiter, so nobody can overtake it in between.
    next = waiters->take_oldest();
    // When a waiter was taken the flag stays true, so its resumed lock() builds a guard without
    // acquiring again.
    if (!next) waiters->state.locked = false;
  }
  if (next) std::move(*next).complete(detail::Wake::signalled);
}

Mutex::Mutex() : waiters_(std::make_shared<Waiters>()) {}

Mutex::~Mutex() {
  // Parked lock() calls wake as closed and throw operation_aborted.
  detail::close(*waiters_);
}

asio::awaitable<Mutex::Guard> Mutex::lock() {
  auto wake = co_await detail::park(waiters_, [](State& s) { return acquire(s.locked); });
  if (wake != detail::Wake::signalled) throw std::system_error(asio::error::operation_aborted);
  co_return Guard(waiters_);
}

std::optional<Mutex::Guard> Mutex::try_lock() {
  std::lock_guard lock(waiters_->mutex);
  if (!acquire(waiters_->state.locked)) return std::nullopt;
  return Guard(waiters_);
}

}  // namespace halcyonbay::platform::async
