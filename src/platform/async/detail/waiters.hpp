#pragma once

// The parking place shared by Notify, Watch and Mutex: the owner's state and the coroutines
// waiting on it, under one lock, so that "is it ready? otherwise park" is a single step. A waiter
// is resumed on its own executor, never inside the thread that woke it, and leaves the list
// exactly once: woken, timed out, cancelled, or told that its owner is gone.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace halcyonbay::platform::async::detail {

enum class Wake { signalled, timed_out, cancelled, closed };

// A parked coroutine's handler, type-erased so that waiters of any executor share a list.
// Holding it keeps the waiter's executor from running out of work.
class ParkedHandler {
 public:
  virtual ~ParkedHandler() = default;
  // The context the waiter resumes on.
  virtual asio::execution_context& context() = 0;
  // Posts the handler to its executor and lets go of the work it held.
  virtual void complete(Wake wake) = 0;
};

// The handler of one parked waiter, shared by whoever holds its Completion and by the service of
// the waiter's context, so that exactly one of them ends it: the holder resumes it or the context's
// shutdown drops it. The holder does its whole hand-over (posting, releasing the work it counted,
// destroying its copy of the executor) under `mutex`, and the shutdown takes `mutex` too: a thread
// outside the context that woke the waiter just as the context ended never touches the context
// after it is gone.
struct Handoff {
  std::mutex mutex;
  std::unique_ptr<ParkedHandler> handler;  // empty once resumed or dropped

  // Both are called without `mutex` held.
  void complete(Wake wake);
  void drop();
};

// The waiters parked with handlers of one execution context. The context's ParkedService and
// every Completion it tracks share it, so that a Completion that outlives the context (held by a
// thread outside it) can still take itself off.
struct ParkedList {
  struct Entry {
    std::function<void()> abandon;  // takes the waiter out of its owner's list and drops it
    std::shared_ptr<Handoff> handoff;
  };

  std::mutex mutex;
  std::uint64_t next_token = 0;
  std::map<std::uint64_t, Entry> parked;

  std::uint64_t add(std::function<void()> abandon, std::shared_ptr<Handoff> handoff);
  void remove(std::uint64_t token);
};

// Knows every waiter parked with handlers of one execution context. When that context shuts
// down, its waiters can never run again: they are dropped with it, as the context drops its own
// pending handlers, instead of being resumed later on a context that no longer exists.
class ParkedService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit ParkedService(asio::execution_context& context)
      : service(context), list_(std::make_shared<ParkedList>()) {}

  const std::shared_ptr<ParkedList>& list() const { return list_; }

 private:
  void shutdown() override;

  std::shared_ptr<ParkedList> list_;
};

// Holds a parked coroutine's handler until it is resumed or dropped.
class Completion {
 public:
  template <class Handler>
  explicit Completion(Handler handler) : handoff_(std::make_shared<Handoff>()) {
    handoff_->handler = std::make_unique<Impl<Handler>>(std::move(handler));
  }
  Completion(Completion&& other) noexcept
      : handoff_(std::move(other.handoff_)), list_(std::move(other.list_)), token_(other.token_) {}
  Completion& operator=(Completion&& other) noexcept {
    release();
    handoff_ = std::move(other.handoff_);
    list_ = std::move(other.list_);
    token_ = other.token_;
    return *this;
  }
  ~Completion() { release(); }

  // The context the waiter resumes on; only before anyone else can reach this completion.
  asio::execution_context& context() const { return handoff_->handler->context(); }

  // Lists the waiter with the service of its context, which calls `abandon` when the context
  // shuts down while the waiter is still parked.
  void track(ParkedService& service, std::function<void()> abandon) {
    list_ = service.list();
    token_ = list_->add(std::move(abandon), handoff_);
  }

  // Resumes the waiter on its own executor, never inside the caller; nothing when its context
  // has already dropped it.
  void complete(Wake wake) && {
    handoff_->complete(wake);
    release();
  }

  // Drops the waiter unresumed; only for a context that is shutting down.
  void abandon() && { release(); }

 private:
  template <class Handler>
  struct Impl final : ParkedHandler {
    explicit Impl(Handler h)
        : handler(std::move(h)),
          work(asio::make_work_guard(asio::get_associated_executor(handler))) {}

    asio::execution_context& context() override {
      return asio::query(work.get_executor(), asio::execution::context);
    }

    void complete(Wake wake) override {
      asio::post(work.get_executor(), [h = std::move(handler), wake]() mutable {
        asio::get_associated_cancellation_slot(h).clear();
        std::move(h)(wake);
      });
      work.reset();
    }

    Handler handler;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
  };

  // Drops a handler nobody resumed and takes the waiter off its context's list.
  void release() {
    if (handoff_) std::exchange(handoff_, nullptr)->drop();
    if (list_) std::exchange(list_, nullptr)->remove(token_);
  }

  std::shared_ptr<Handoff> handoff_;
  std::shared_ptr<ParkedList> list_;
  std::uint64_t token_ = 0;
};

template <class State>
struct Waiters {
  std::mutex mutex;
  State state{};
  bool closed = false;  // the owner is gone; nobody will signal again
  std::uint64_t next_id = 0;
  std::list<std::pair<std::uint64_t, Completion>> parked;

  // All three are called with `mutex` held; the caller completes what they return after unlocking.
  std::optional<Completion> take(std::uint64_t id) {
    for (auto it = parked.begin(); it != parked.end(); ++it) {
      if (it->first != id) continue;
      Completion c = std::move(it->second);
      parked.erase(it);
      return c;
    }
    return std::nullopt;
  }

  std::optional<Completion> take_oldest() {
    if (parked.empty()) return std::nullopt;
    Completion c = std::move(parked.front().second);
    parked.pop_front();
    return c;
  }

  std::vector<Completion> take_all() {
    std::vector<Completion> all;
    all.reserve(parked.size());
    for (auto& entry : parked)
      all.push_back(std::move(entry.second));
    parked.clear();
    return all;
  }
};

// Ends one waiter if it is still parked; a waiter already woken by someone else is left alone.
template <class State>
void finish(const std::weak_ptr<Waiters<State>>& weak, std::uint64_t id, Wake wake) {
  auto waiters = weak.lock();
  if (!waiters) return;
  std::optional<Completion> completion;
  {
    std::lock_guard lock(waiters->mutex);
    completion = waiters->take(id);
  }
  if (completion) std::move(*completion).complete(wake);
}

// Drops one waiter whose context is shutting down.
template <class State>
void abandon(const std::weak_ptr<Waiters<State>>& weak, std::uint64_t id) {
  auto waiters = weak.lock();
  if (!waiters) return;
  std::optional<Completion> completion;
  {
    std::lock_guard lock(waiters->mutex);
    completion = waiters->take(id);
  }
  if (completion) std::move(*completion).abandon();
}

// Marks the owner gone and tells every parked waiter so.
template <class State>
void close(Waiters<State>& waiters) {
  std::vector<Completion> all;
  {
    std::lock_guard lock(waiters.mutex);
    waiters.closed = true;
    all = waiters.take_all();
  }
  for (auto& c : all)
    std::move(c).complete(Wake::closed);
}

template <class State>
struct Canceller {
  std::weak_ptr<Waiters<State>> waiters;
  std::uint64_t id;

  void operator()(asio::cancellation_type type) {
    if ((type & asio::cancellation_type::all) != asio::cancellation_type::none) {
      finish(waiters, id, Wake::cancelled);
    }
  }
};

// Returns at once with `signalled` when `ready(state)` (called under the lock, and free to
// consume what it finds) says so; otherwise parks until a waker takes this waiter, the timeout
// passes, the awaiting operation is cancelled, or the owner closes.
template <class State, class Ready>
asio::awaitable<Wake> park(std::shared_ptr<Waiters<State>> waiters, Ready ready,
                           std::optional<std::chrono::steady_clock::duration> timeout = {}) {
  {
    std::lock_guard lock(waiters->mutex);
    if (ready(waiters->state)) co_return Wake::signalled;
    if (waiters->closed) co_return Wake::closed;
  }
  auto executor = co_await asio::this_coro::executor;
  std::optional<asio::steady_timer> timer;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Wake)>(
      [&](auto handler) {
        std::unique_lock lock(waiters->mutex);
        // The state may have moved while the lock was free.
        std::optional<Wake> now;
        if (ready(waiters->state)) {
          now = Wake::signalled;
        } else if (waiters->closed) {
          now = Wake::closed;
        }
        if (now) {
          lock.unlock();
          Completion(std::move(handler)).complete(*now);
          return;
        }
        std::uint64_t id = ++waiters->next_id;
        std::weak_ptr<Waiters<State>> weak = waiters;
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.template emplace<Canceller<State>>(weak, id);
        if (timeout) {
          // The timer lives in this coroutine's frame: once the waiter resumes, the timer is
          // destroyed and a wait still pending is cancelled. It is set before the waiter is
          // visible to wakers, since after that this frame may resume on another thread.
          timer.emplace(executor, *timeout);
          timer->async_wait([weak, id](std::error_code ec) {
            if (!ec) finish(weak, id, Wake::timed_out);
          });
        }
        Completion completion(std::move(handler));
        completion.track(asio::use_service<ParkedService>(completion.context()),
                         [weak, id] { abandon(weak, id); });
        waiters->parked.emplace_back(id, std::move(completion));
      },
      asio::use_awaitable);
}

}  // namespace halcyonbay::platform::async::detail
