/*
 * Holds the one sharing status behind a shared mutex and wakes waiters when it changes. Starting
 * and stopping both go through change(), which gives the status a new generation, so work can tell
 * its own session from a later one. Expiry does not alter the stored status; it is found by
 * comparing expires_at with the clock, which is why enabled() can be false while status() still
 * says enabled.
 */
#include "safety/network_safety.hpp"

#include <asio/steady_timer.hpp>
#include <mutex>

#include "platform/async/deadline.hpp"
#include "state/clock.hpp"

namespace halcyonbay::safety {

NetworkSafety::NetworkSafety() {
  status_.enabled = false;
  status_.reason = REASON_STARTS_OFF;
}

Result<NetworkStatus> NetworkSafety::enable(std::uint16_t minutes) {
  return enable_at(minutes, state::now_unix());
}

Result<NetworkStatus> NetworkSafety::enable_at(std::uint16_t minutes, std::int64_t now) {
  if (minutes != 60 && minutes != 240 && minutes != 480) {
    return fail("Choose a 1, 4, or 8 hour sharing session");
  }
  NetworkStatus next;
  next.enabled = true;
  // Minutes become seconds in 64 bits: 60 minutes from 1,000 gives 4,600.
  next.expires_at = now + std::int64_t{minutes} * 60;
  next.reason = REASON_SESSION_ACTIVE;
  change(next);
  return status();
}

void NetworkSafety::disable(std::string_view reason) {
  NetworkStatus next;
  next.enabled = false;
  next.reason = reason;
  change(std::move(next));
}

void NetworkSafety::change(NetworkStatus next) {
  {
    std::unique_lock lock(mutex_);
    // Taken from the current status under the lock, so two concurrent changes cannot share a
    // generation.
    next.generation = status_.generation + 1;
    status_ = std::move(next);
  }
  changes_.notify();
}

void NetworkSafety::mark_discovery_unavailable(std::uint64_t generation) {
  {
    std::unique_lock lock(mutex_);
    // A late report from an earlier session must not mark the one that replaced it.
    if (status_.generation != generation || !status_.enabled) return;
    status_.discovery_unavailable = std::string(DISCOVERY_UNAVAILABLE);
  }
  changes_.notify();
}

NetworkStatus NetworkSafety::status() const {
  std::shared_lock lock(mutex_);
  return status_;
}

bool NetworkSafety::enabled() const {
  return enabled_at(state::now_unix());
}

bool NetworkSafety::enabled_at(std::int64_t now) const {
  std::shared_lock lock(mutex_);
  // The expiry second itself is already off: with an expiry of 4,600, 4,599 is on and 4,600 is
  // not.
  return status_.enabled && status_.expires_at && *status_.expires_at > now;
}

bool NetworkSafety::session_on(std::uint64_t generation) const {
  const std::int64_t now = state::now_unix();
  std::shared_lock lock(mutex_);
  return status_.generation == generation && status_.enabled && status_.expires_at &&
         *status_.expires_at > now;
}

asio::awaitable<void> NetworkSafety::session_end(platform::async::Watch::Receiver receiver,
                                                 std::uint64_t generation,
                                                 std::optional<std::int64_t> expires_at) {
  // The session's end in whole seconds from now, kept on the monotonic clock so that a wall
  // clock that jumps cannot stretch a session.
  const std::int64_t left = std::max<std::int64_t>(0, expires_at.value_or(0) - state::now_unix());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(left);
  for (;;) {
    // Worked out afresh on each pass, so a wake-up that leaves the session running, such as the
    // discovery mark, does not restart the full wait.
    const auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) co_return;
    auto changed = co_await platform::async::with_deadline(receiver.changed(), remaining);
    if (!changed) co_return;   // the timer fired
    if (!*changed) co_return;  // the sharing state itself is gone
    if (!session_on(generation)) co_return;
  }
}

}  // namespace halcyonbay::safety
