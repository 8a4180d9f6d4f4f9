#pragma once

// The executor on which the operations run that a helper starts side by side (a deadline's
// timer beside its operation, two arms of `both`). They must never run on two threads at once:
// the arm that finishes first cancels the others, and a cancellation signal is not safe to emit
// while its operation runs on another thread. A task on a strand (as every task of the runtime
// is) keeps its strand; a coroutine started directly on a context with several threads gets a
// strand of its own for the arms.

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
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

// A strand seen through another strand still runs one handler at a time, so wrapping an
// executor not recognised here is safe; it only costs a hop.
inline asio::any_io_executor serial_executor(const asio::any_io_executor& executor) {
  if (is_strand(executor)) return executor;
  return asio::make_strand(executor);
}

}  // namespace halcyonbay::platform::async
