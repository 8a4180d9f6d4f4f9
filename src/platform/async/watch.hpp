#pragma once

// A change signal that carries no data and reaches every subscriber: notify() marks a change,
// and each receiver learns once that something changed since it last looked, however many
// changes came in between. A receiver made later starts at the current state.

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <memory>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/async/detail/waiters.hpp"

namespace halcyonbay::platform::async {

class Watch {
 public:
  struct State {
    std::uint64_t version = 0;
  };

  class Receiver {
   public:
    // Completes with true once a change happened that this receiver has not seen, or with false
    // when the Watch is gone and every change was seen. Cancellable (operation_aborted).
    asio::awaitable<bool> changed();
    // Whether a change is waiting, without marking it seen.
    bool has_changed() const;

   private:
    friend class Watch;
    Receiver(std::shared_ptr<detail::Waiters<State>> waiters, std::uint64_t seen)
        : waiters_(std::move(waiters)), seen_(seen) {}
    std::shared_ptr<detail::Waiters<State>> waiters_;
    std::uint64_t seen_;  // read and written under the waiters' lock
  };

  Watch();
  // Receivers still waiting complete with false.
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Marks a change and wakes every waiting receiver. Any thread.
  void notify();
  Receiver subscribe() const;

 private:
  std::shared_ptr<detail::Waiters<State>> waiters_;
};

// Completes with what `check` gives (an optional) at the first change after which it gives
// something. Once the Watch is gone no change can come, and it waits until it is cancelled: it is
// meant as the stop of first_of (first_of.hpp), where then only the work ends.
template <class Check>
auto first_change_where(Watch::Receiver receiver, Check check)
    -> asio::awaitable<typename std::invoke_result_t<Check&>::value_type> {
  while (true) {
    const bool changed = co_await receiver.changed();
    if (!changed) break;
    if (auto found = check()) co_return std::move(*found);
  }
  asio::steady_timer never(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
  // A timer at the end of time ends only by cancellation, which the wait above throws.
  throw std::system_error(asio::error::operation_aborted);
}

}  // namespace halcyonbay::platform::async
