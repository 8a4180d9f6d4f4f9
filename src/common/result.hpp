#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace halcyonbay {

// A failure is one complete, user-facing sentence; nothing else crosses a boundary.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

inline Error fail(std::string message) {
  return Error{std::move(message)};
}

// A value or a failure. E is Error or a richer failure derived from it (a file-system failure
// keeps its errno), so HB_TRY can pass either up through a function returning a plain Result.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return std::get<1>(state_); }
  E&& take_error() { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }
  E&& take_error() { return std::move(error_); }

 private:
  E error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace halcyonbay

// Propagates a failure out of the enclosing function, which must return a Result.
#define HB_TRY(expr)                                                                            \
  do {                                                                                          \
    if (auto hb_try_result_ = (expr); !hb_try_result_.ok()) return hb_try_result_.take_error(); \
  } while (0)

// HB_TRY for a coroutine returning a Result; `expr` may itself co_await.
#define HB_CO_TRY(expr)                                                                            \
  do {                                                                                             \
    if (auto hb_try_result_ = (expr); !hb_try_result_.ok()) co_return hb_try_result_.take_error(); \
  } while (0)
