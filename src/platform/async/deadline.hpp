#pragma once

// Bounds an operation in time. When the deadline passes first, the operation is cancelled (its
// pending asynchronous step ends with operation_aborted) and awaited until it has unwound, so
// nothing of it outlives the call.
//
// The bound is only as good as the operation's answer to cancellation: socket, timer and Notify
// waits end at once, but a blocking call (a name lookup, Runtime::run_blocking) runs to its end
// first. Wait for such work through run_abandonable (abandonable.hpp), or hand it a stop flag and
// wait on a Notify as hash_with_heartbeat does.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "common/result.hpp"
#include "platform/async/serial.hpp"

namespace halcyonbay::platform::async {

// The value of an operation that finished in time, or nothing when the deadline passed first.
template <class T>
using Timed = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

namespace detail {

template <class T>
asio::awaitable<Timed<T>> as_timed(asio::awaitable<T> op) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(op);
  }
}

}  // namespace detail

// An exception from the operation is rethrown as it is. If the operation finished at the very
// moment the deadline passed, the deadline wins and its value is dropped.
template <class T>
asio::awaitable<Timed<T>> with_deadline(asio::awaitable<T> op,
                                        std::chrono::steady_clock::duration limit) {
  auto executor = co_await asio::this_coro::executor;
  if (!is_strand(executor))
    co_return co_await on_own_strand(executor, with_deadline(std::move(op), limit));
  asio::steady_timer timer(executor, limit);
  auto [order, op_error, value, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, detail::as_timed(std::move(op)), asio::experimental::deferred),
          timer.async_wait(asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (op_error) std::rethrow_exception(op_error);
    co_return std::move(value);
  }
  // The timer ended first: by expiring, or because this whole call was cancelled.
  if (timer_error) throw asio::system_error(timer_error);
  co_return std::nullopt;
}

// For operations that already answer with a Result: a timeout becomes the given sentence.
template <class T>
asio::awaitable<Result<T>> with_deadline(asio::awaitable<Result<T>> op,
                                         std::chrono::steady_clock::duration limit,
                                         std::string timeout_sentence) {
  auto timed = co_await with_deadline(std::move(op), limit);
  if (!timed) co_return fail(std::move(timeout_sentence));
  co_return std::move(*timed);
}

}  // namespace halcyonbay::platform::async
