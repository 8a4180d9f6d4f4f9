#pragma once

// A mutex that a task may hold across waiting: lock() suspends the task instead of blocking its
// thread. Waiters get the lock in the order they asked for it.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "platform/async/detail/waiters.hpp"

namespace halcyonbay::platform::async {

class Mutex {
  struct State {
    bool locked = false;
  };
  using Waiters = detail::Waiters<State>;

 public:
  // Ownership of the lock; released when the guard ends.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : waiters_(std::move(other.waiters_)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock();

   private:
    friend class Mutex;
    explicit Guard(std::shared_ptr<Waiters> waiters) : waiters_(std::move(waiters)) {}
    std::shared_ptr<Waiters> waiters_;
  };

  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Cancellable: a cancelled lock() throws operation_aborted and holds nothing.
  asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  std::shared_ptr<Waiters> waiters_;
};

}  // namespace halcyonbay::platform::async
