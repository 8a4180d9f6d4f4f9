#pragma once

// Whether network work may run now. Sharing is on only inside a session the user starts for a
// fixed time; every piece of network work runs inside guard(), which refuses to start it while
// sharing is off and drops it the moment the session it started in ends.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "platform/async/mutex.hpp"
#include "platform/async/serial.hpp"
#include "platform/async/watch.hpp"
#include "safety/network_status.hpp"
#include "scheduler/markers.hpp"

namespace halcyonbay::safety {

// The only error the guard itself produces. The scheduler treats this exact text as retryable.
inline constexpr std::string_view SHARING_OFF_MESSAGE = scheduler::SHARING_OFF_MESSAGE;

inline constexpr std::string_view REASON_STARTS_OFF =
    "Sharing starts off. Local copies work without network access.";
inline constexpr std::string_view REASON_SESSION_ACTIVE =
    "Trusted-network session active. Turn off before joining a public network.";
inline constexpr std::string_view REASON_TURNED_OFF =
    "Network sharing is off. Local copies remain available; network jobs keep their checkpoints.";
inline constexpr std::string_view REASON_DISCOVERY_FAILED =
    "Could not start discovery; sharing remains off.";
inline constexpr std::string_view REASON_ADDRESSES_CHANGED =
    "Network addresses changed. Enable sharing again only if you trust this network.";
inline constexpr std::string_view REASON_EXPIRED =
    "Sharing session expired. Enable again on a trusted network to resume queued work.";

// Shown for as long as a session runs without a DNS-SD daemon to announce and browse through.
inline constexpr std::string_view DISCOVERY_UNAVAILABLE =
    "Nearby discovery is unavailable because no avahi-daemon is running; pair by the address "
    "shown with a connection code.";

class NetworkSafety {
 public:
  // Sharing off, no expiry, the start-up reason, generation 0.
  NetworkSafety();
  NetworkSafety(const NetworkSafety&) = delete;
  NetworkSafety& operator=(const NetworkSafety&) = delete;

  // Starts a session of 60, 240 or 480 minutes and returns its status; any other length fails
  // with "Choose a 1, 4, or 8 hour sharing session" and changes nothing.
  Result<NetworkStatus> enable(std::uint16_t minutes);
  // Ends the session (or confirms it is off) with `reason`; always advances the generation and
  // wakes every guard.
  void disable(std::string_view reason);

  // Marks the session of `generation`, if it is still the current one, as running without nearby
  // discovery. The session itself goes on: its generation stays.
  void mark_discovery_unavailable(std::uint64_t generation);

  NetworkStatus status() const;
  // True only while sharing is on and its expiry lies after the current second.
  bool enabled() const;
  // True only while the session of `generation` is the one on now and its time has not run out:
  // whether work that began in that session may still change what the session shows.
  bool session_on(std::uint64_t generation) const;

  // The same decisions with a given clock, for code and tests that already hold the time.
  Result<NetworkStatus> enable_at(std::uint16_t minutes, std::int64_t now);
  bool enabled_at(std::int64_t now) const;

  // Runs `work` for as long as the session that is on now stays on: returns the work's result,
  // or SHARING_OFF_MESSAGE when sharing is off at the start, the session's time runs out, or the
  // session is switched off (or off and on again) meanwhile; the work is then cancelled where it
  // waits, and the guard returns once it has unwound. Blocking work inside must therefore be
  // abandonable (see platform/async/deadline.hpp). An exception of the work passes through.
  template <class T>
  asio::awaitable<Result<T>> guard(asio::awaitable<Result<T>> work);

  // Held by whoever starts and stops sessions for its whole run, so those never overlap.
  platform::async::Mutex& session_slot() { return session_slot_; }

 private:
  // Waits until the session of `generation` with expiry `expires_at` is over.
  asio::awaitable<void> session_end(platform::async::Watch::Receiver receiver,
                                    std::uint64_t generation,
                                    std::optional<std::int64_t> expires_at);
  void change(NetworkStatus next);

  mutable std::shared_mutex mutex_;
  NetworkStatus status_;
  platform::async::Watch changes_;
  platform::async::Mutex session_slot_;
};

template <class T>
asio::awaitable<Result<T>> NetworkSafety::guard(asio::awaitable<Result<T>> work) {
  auto executor = co_await asio::this_coro::executor;
  if (!platform::async::is_strand(executor))
    co_return co_await platform::async::on_own_strand(executor, guard(std::move(work)));
  // Subscribe before copying, so that no change after the copy goes unseen.
  auto receiver = changes_.subscribe();
  const NetworkStatus start = status();
  if (!enabled()) co_return fail(std::string(SHARING_OFF_MESSAGE));

  // The work's value travels in an optional: asio wants a default-constructible result.
  auto run_work =
      [](asio::awaitable<Result<T>> inner) -> asio::awaitable<std::optional<Result<T>>> {
    co_return co_await std::move(inner);
  };
  auto [order, work_error, value, end_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, run_work(std::move(work)), asio::experimental::deferred),
          asio::co_spawn(executor,
                         session_end(std::move(receiver), start.generation, start.expires_at),
                         asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (work_error) std::rethrow_exception(work_error);
    // Work that finishes as its session ends still yields the sharing-off sentence: nothing
    // crosses from one session into the next.
    if (!session_on(start.generation)) co_return fail(std::string(SHARING_OFF_MESSAGE));
    co_return std::move(*value);
  }
  if (end_error) std::rethrow_exception(end_error);
  co_return fail(std::string(SHARING_OFF_MESSAGE));
}

}  // namespace halcyonbay::safety
