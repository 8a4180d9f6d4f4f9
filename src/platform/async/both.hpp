#pragma once

// Runs two operations at once and waits for both: for example a network write beside the disk
// read of what goes out next. Cancelling the caller cancels both and waits until both unwound.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "platform/async/serial.hpp"

namespace halcyonbay::platform::async {

// Both values once both finished; an exception of either is rethrown (the first's first).
template <class A, class B>
asio::awaitable<std::pair<A, B>> both(asio::awaitable<A> first, asio::awaitable<B> second) {
  auto executor = co_await asio::this_coro::executor;
  if (!is_strand(executor))
    co_return co_await on_own_strand(executor, both(std::move(first), std::move(second)));
  auto [order, first_error, first_value, second_error, second_value] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, detail::optional_of(std::move(first)),
                         asio::experimental::deferred),
          asio::co_spawn(executor, detail::optional_of(std::move(second)),
                         asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  if (first_error) std::rethrow_exception(first_error);
  if (second_error) std::rethrow_exception(second_error);
  co_return std::pair<A, B>(std::move(*first_value), std::move(*second_value));
}

}  // namespace halcyonbay::platform::async
