#pragma once

// A change signal that carries no data and reaches every subscriber: notify() marks a change,
// and each receiver learns once that something changed since it last looked, however many
// changes came in between. A receiver made later starts at the current state.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>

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

}  // namespace halcyonbay::platform::async
