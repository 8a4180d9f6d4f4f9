#pragma once

// Where the device's private key lives: one item per (service, account) holding a binary secret.
// Callers tell "there is no such item" apart from every other failure, because a missing key and
// an unreadable one lead to different advice for the user.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halcyonbay::platform::credentials {

struct CredentialError {
  bool not_found = false;
  std::string message;  // the store's own text, meant to sit inside a sentence of the caller's
  friend bool operator==(const CredentialError&, const CredentialError&) = default;
};

inline CredentialError no_such_item(std::string message) {
  return {true, std::move(message)};
}
inline CredentialError store_failure(std::string message) {
  return {false, std::move(message)};
}

template <class T>
class [[nodiscard]] CredentialResult {
 public:
  CredentialResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  CredentialResult(CredentialError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const CredentialError& error() const { return std::get<1>(state_); }
  bool not_found() const { return !ok() && error().not_found; }

 private:
  std::variant<T, CredentialError> state_;
};

template <>
class [[nodiscard]] CredentialResult<void> {
 public:
  CredentialResult() = default;
  CredentialResult(CredentialError error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const CredentialError& error() const { return *error_; }
  bool not_found() const { return error_ && error_->not_found; }

 private:
  std::optional<CredentialError> error_;
};

using Secret = std::vector<std::uint8_t>;

// The one seam with two implementations: the desktop's secret service for the application, memory
// for tests. Implementations are safe to call from several threads.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret of the item, or not_found when there is none.
  virtual CredentialResult<Secret> read(std::string_view service, std::string_view account) = 0;
  // Creates the item or replaces its secret.
  virtual CredentialResult<void> write(std::string_view service, std::string_view account,
                                       std::span<const std::uint8_t> secret) = 0;
  // Deletes the item, or not_found when there is none.
  virtual CredentialResult<void> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace halcyonbay::platform::credentials
