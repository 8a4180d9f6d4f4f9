#pragma once

// The operating system's own answer to a file-system call. Callers branch on `code` (an errno
// value) and, when they pass the failure on as it is, the message reads like the system's text.

#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/result.hpp"

namespace halcyonbay::platform::fs {

// Derives from Error so that HB_TRY can pass it up through a function returning a plain Result.
struct FsError : Error {
  int code = 0;

  bool not_found() const;
  bool exists() const;
};

// "No such file or directory (os error 2)".
FsError os_error(int code);
// os_error(errno), read at once.
FsError last_error();

template <class T>
class [[nodiscard]] FsResult {
 public:
  FsResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  FsResult(FsError error) : state_(std::in_place_index<1>, std::move(error)) {}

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

  const FsError& error() const { return std::get<1>(state_); }
  FsError&& take_error() { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, FsError> state_;
};

template <>
class [[nodiscard]] FsResult<void> {
 public:
  FsResult() = default;
  FsResult(FsError error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const FsError& error() const { return error_; }
  FsError&& take_error() { return std::move(error_); }

 private:
  FsError error_;
  bool failed_ = false;
};

using FsStatus = FsResult<void>;

namespace detail {

// The path as the C string a system call takes; a path holding a NUL byte would silently name a
// different file, so it fails with EINVAL before any call.
FsResult<const char*> c_path(const std::filesystem::path& path);

}  // namespace detail

}  // namespace halcyonbay::platform::fs
