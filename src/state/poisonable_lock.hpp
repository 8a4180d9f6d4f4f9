#pragma once

// Locks that own the value they guard and remember an abnormal exit. A holder that leaves by an
// exception may have left the value half-changed, so from then on the lock refuses every
// acquisition with its own sentence ("State lock poisoned") instead of handing out a value nobody
// can trust. Nothing ever clears the mark.
//
//   PoisonableRwLock<Peers> peers{"Peer lock poisoned"};
//   auto guard = peers.write();
//   if (!guard) return guard.take_error();
//   guard->get().push_back(peer);
//
// or, for a short change, peers.with_write([&](Peers& p) { p.push_back(peer); }).

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/result.hpp"

namespace halcyonbay::state {

namespace detail {

template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// What with_read/with_write return for a function returning R: Status for void, R itself when R
// is already a Result (the lock's failure joins the function's own), Result<R> otherwise.
template <class R>
using Lifted = std::conditional_t<std::is_void_v<R>, Status,
                                  std::conditional_t<IsResult<R>::value, R, Result<R>>>;

template <class F, class V>
auto call_lifted(F& fn, V& value) -> Lifted<std::invoke_result_t<F&, V&>> {
  if constexpr (std::is_void_v<std::invoke_result_t<F&, V&>>) {
    fn(value);
    return {};
  } else {
    return fn(value);
  }
}

// The part both locks share: the guarded value, the poisoned mark and its sentence.
template <class T>
class PoisonableBase {
 public:
  explicit PoisonableBase(std::string poisoned_text, T value)
      : value_(std::move(value)), text_(std::move(poisoned_text)) {}

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  const std::string& poisoned_text() const { return text_; }

 protected:
  Error poisoned_error() const { return fail(text_); }
  void poison() const { poisoned_.store(true, std::memory_order_release); }

  T value_;

 private:
  std::string text_;
  mutable std::atomic<bool> poisoned_{false};

  template <class, class>
  friend class ExclusiveGuard;
};

// Holds a lock exclusively; marks it poisoned when destroyed while an exception unwinds past it.
template <class T, class Lock>
class ExclusiveGuard {
 public:
  ExclusiveGuard(const PoisonableBase<T>* owner, T* value, Lock lock)
      : owner_(owner),
        value_(value),
        lock_(std::move(lock)),
        exceptions_at_entry_(std::uncaught_exceptions()) {}
  ExclusiveGuard(ExclusiveGuard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)),
        value_(other.value_),
        lock_(std::move(other.lock_)),
        exceptions_at_entry_(other.exceptions_at_entry_) {}
  ExclusiveGuard& operator=(ExclusiveGuard&&) = delete;
  ExclusiveGuard(const ExclusiveGuard&) = delete;
  ~ExclusiveGuard() {
    if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poison();
  }

  T& get() const { return *value_; }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  const PoisonableBase<T>* owner_;
  T* value_;
  Lock lock_;
  int exceptions_at_entry_;
};

}  // namespace detail

// A read-write lock: only a writer that leaves by an exception poisons it, since a reader cannot
// have changed the value.
template <class T>
class PoisonableRwLock : public detail::PoisonableBase<T> {
  using Base = detail::PoisonableBase<T>;

 public:
  class ReadGuard {
   public:
    ReadGuard(const T* value, std::shared_lock<std::shared_mutex> lock)
        : value_(value), lock_(std::move(lock)) {}
    const T& get() const { return *value_; }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    const T* value_;
    std::shared_lock<std::shared_mutex> lock_;
  };
  using WriteGuard = detail::ExclusiveGuard<T, std::unique_lock<std::shared_mutex>>;

  explicit PoisonableRwLock(std::string poisoned_text, T value = T{})
      : Base(std::move(poisoned_text), std::move(value)) {}
  PoisonableRwLock(const PoisonableRwLock&) = delete;
  PoisonableRwLock& operator=(const PoisonableRwLock&) = delete;

  Result<ReadGuard> read() const {
    std::shared_lock lock(mutex_);
    if (this->is_poisoned()) return this->poisoned_error();
    return ReadGuard(&this->value_, std::move(lock));
  }

  Result<WriteGuard> write() {
    std::unique_lock lock(mutex_);
    if (this->is_poisoned()) return this->poisoned_error();
    return WriteGuard(this, &this->value_, std::move(lock));
  }

  // Runs `fn` on the value under the read lock.
  template <class F>
  auto with_read(F&& fn) const -> detail::Lifted<std::invoke_result_t<F&, const T&>> {
    auto guard = read();
    if (!guard) return guard.take_error();
    const T& value = guard->get();
    return detail::call_lifted(fn, value);
  }

  // Runs `fn` on the value under the write lock; an exception out of `fn` poisons the lock.
  template <class F>
  auto with_write(F&& fn) -> detail::Lifted<std::invoke_result_t<F&, T&>> {
    auto guard = write();
    if (!guard) return guard.take_error();
    return detail::call_lifted(fn, guard->get());
  }

  // A copy of the value, taken under the read lock.
  Result<T> snapshot() const {
    return with_read([](const T& value) { return value; });
  }

 private:
  mutable std::shared_mutex mutex_;
};

// A mutex: any holder that leaves by an exception poisons it.
template <class T>
class PoisonableMutex : public detail::PoisonableBase<T> {
  using Base = detail::PoisonableBase<T>;

 public:
  using Guard = detail::ExclusiveGuard<T, std::unique_lock<std::mutex>>;

  explicit PoisonableMutex(std::string poisoned_text, T value = T{})
      : Base(std::move(poisoned_text), std::move(value)) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  Result<Guard> lock() {
    std::unique_lock lock(mutex_);
    if (this->is_poisoned()) return this->poisoned_error();
    return Guard(this, &this->value_, std::move(lock));
  }

  template <class F>
  auto with_lock(F&& fn) -> detail::Lifted<std::invoke_result_t<F&, T&>> {
    auto guard = lock();
    if (!guard) return guard.take_error();
    return detail::call_lifted(fn, guard->get());
  }

 private:
  std::mutex mutex_;
};

}  // namespace halcyonbay::state
