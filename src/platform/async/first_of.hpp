#pragma once

// Runs an operation until it ends or until a second one, its stop, ends first: then the
// operation is cancelled where it waits (its pending asynchronous step ends with
// operation_aborted) and awaited until it has unwound, so nothing of it outlives the call. A
// guard that ends work when something it relies on goes away is this with a stop that waits for
// that.
//
// As for with_deadline (deadline.hpp), blocking work inside must be abandonable.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <utility>
#include <variant>

#include "platform/async/serial.hpp"

namespace halcyonbay::platform::async {

// The operation's value (index 0), or the stop's (index 1) when the stop ended first. An
// exception of whichever ended first is rethrown.
template <class T, class S>
asio::awaitable<std::variant<T, S>> first_of(asio::awaitable<T> op, asio::awaitable<S> stop) {
  auto executor = co_await asio::this_coro::executor;
  if (!is_strand(executor))
    co_return co_await on_own_strand(executor, first_of(std::move(op), std::move(stop)));
  auto [order, op_error, value, stop_error, stopped] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, detail::optional_of(std::move(op)),
                         asio::experimental::deferred),
          asio::co_spawn(executor, detail::optional_of(std::move(stop)),
                         asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (op_error) std::rethrow_exception(op_error);
    co_return std::variant<T, S>(std::in_place_index<0>, std::move(*value));
  }
  if (stop_error) std::rethrow_exception(stop_error);
  co_return std::variant<T, S>(std::in_place_index<1>, std::move(*stopped));
}

}  // namespace halcyonbay::platform::async
