#pragma once

// Blocking calls that nothing can interrupt (a name lookup in the system's resolver, a library's
// shutdown that talks to a daemon) must not hold up a deadline or the sharing guard: those cancel
// what they bound and then wait for it to unwind. run_abandonable runs such a call on a thread of
// its own and waits for its value in a way that a cancellation ends at once (operation_aborted);
// the call then runs on to its end and its value is dropped.
//
// The work must therefore own everything it touches: capture by value, never a reference into
// the caller's frame. Pass a named lambda, never one written inside the co_await expression.
//   auto lookup = [host, port] { return resolve(host, port); };
//   auto found = co_await run_abandonable(std::move(lookup));

#include <asio/awaitable.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/async/notify.hpp"

namespace halcyonbay::platform::async {

namespace detail {

// What the work's thread and its waiter share; whichever lets go last frees it.
template <class V>
struct AbandonableSlot {
  std::mutex mutex;
  std::optional<V> value;
  std::exception_ptr error;
  Notify done;
};

template <class F>
using AbandonableValue = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>,
                                            std::monostate, std::invoke_result_t<F&>>;

template <class F>
void start_abandonable(std::shared_ptr<AbandonableSlot<AbandonableValue<F>>> slot, F work) {
  // A thread of its own rather than a pool: a pool's threads are joined at exit, and a lookup
  // nobody waits for any more must not hold the process up.
  std::thread([slot = std::move(slot), work = std::move(work)]() mutable {
    std::optional<AbandonableValue<F>> value;
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        work();
        value.emplace();
      } else {
        value.emplace(work());
      }
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(slot->mutex);
      slot->value = std::move(value);
      slot->error = error;
    }
    slot->done.notify_one();
  }).detach();
}

}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_abandonable(F work) {
  auto slot = std::make_shared<detail::AbandonableSlot<detail::AbandonableValue<F>>>();
  detail::start_abandonable(slot, std::move(work));
  // A cancelled wait throws here and leaves the slot to the thread.
  co_await slot->done.wait();
  std::lock_guard lock(slot->mutex);
  if (slot->error) std::rethrow_exception(slot->error);
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    co_return;
  } else {
    co_return std::move(*slot->value);
  }
}

}  // namespace halcyonbay::platform::async
