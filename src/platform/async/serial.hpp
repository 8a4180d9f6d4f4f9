#pragma once

// Helpers that start operations side by side (a deadline's timer beside its operation, the two
// arms of `both`) must start and run them on one strand: the arm that finishes first cancels the
// others, and with this Asio neither a cancellation nor the group's start is safe while an arm
// runs on another thread. A task of the runtime is on a strand already; a coroutine started
// directly on a context that several threads run has the helper moved onto a strand of its own.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>
#include <typeinfo>

namespace halcyonbay::platform::async {

using IoStrand = asio::strand<asio::io_context::executor_type>;
using AnyStrand = asio::strand<asio::any_io_executor>;
using PoolStrand = asio::strand<asio::thread_pool::executor_type>;

// This Asio's any_executor::target does not check the type it is asked for: compare types first.
template <class E>
const E* target_of(const asio::any_io_executor& executor) {
  return executor.target_type() == typeid(E) ? executor.target<E>() : nullptr;
}

inline bool is_strand(const asio::any_io_executor& executor) {
  return target_of<IoStrand>(executor) != nullptr || target_of<AnyStrand>(executor) != nullptr ||
         target_of<PoolStrand>(executor) != nullptr;
}

// The executor underneath a strand (or the executor itself), for work that wants a strand of its
// own instead of queueing behind the caller's.
inline asio::any_io_executor unstranded(const asio::any_io_executor& executor) {
  if (const auto* strand = target_of<IoStrand>(executor)) return strand->get_inner_executor();
  if (const auto* strand = target_of<AnyStrand>(executor)) return strand->get_inner_executor();
  if (const auto* strand = target_of<PoolStrand>(executor)) return strand->get_inner_executor();
  return executor;
}

namespace detail {

// asio wants a default-constructible value; Result has no empty state.
template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> op) {
  co_return co_await std::move(op);
}

}  // namespace detail

// Runs `task` on a new strand over `caller` and waits for it. A strand seen through another
// strand still runs one handler at a time, so an executor not recognised as a strand above is
// safe to pass; it only costs a hop.
template <class T>
asio::awaitable<T> on_own_strand(asio::any_io_executor caller, asio::awaitable<T> task) {
  auto strand = asio::make_strand(caller);
  if constexpr (std::is_void_v<T>) {
    co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  } else {
    auto value =
        co_await asio::co_spawn(strand, detail::optional_of(std::move(task)), asio::use_awaitable);
    co_return std::move(*value);
  }
}

}  // namespace halcyonbay::platform::async
