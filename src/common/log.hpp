#pragma once

// Diagnostics with a level and a target (the module: "network", "state", ...). The application
// installs no sink, so by default nothing is written and a call is one relaxed atomic load; the
// message is only formatted when someone listens. Tests attach a Capture to read what was logged.
// Sinks get target and message with their control characters escaped (log_escape.hpp), so a
// record is always one line whatever it quotes.
//
//   log::warn("network", "Incoming connection ended: {}", error.message);

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/format.hpp"

namespace halcyonbay::log {

enum class Level { error, warning, info };
std::string_view to_string(Level level);

struct Record {
  Level level;
  std::string target;
  std::string message;
  friend bool operator==(const Record&, const Record&) = default;
};

// Called on the logging thread, possibly from several threads at once.
using Sink = std::function<void(const Record&)>;

// Keeps a sink installed for as long as it lives.
class [[nodiscard]] SinkGuard {
 public:
  explicit SinkGuard(std::uint64_t id) : id_(id) {}
  SinkGuard(SinkGuard&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SinkGuard& operator=(SinkGuard&&) = delete;
  SinkGuard(const SinkGuard&) = delete;
  ~SinkGuard();

 private:
  std::uint64_t id_;
};

SinkGuard install(Sink sink);

namespace detail {
inline constinit std::atomic<int> installed_sinks{0};
void dispatch(Level level, std::string_view target, std::string message);

template <class... Args>
void write(Level level, std::string_view target, std::string_view pattern, const Args&... args) {
  if (installed_sinks.load(std::memory_order_relaxed) == 0) return;
  if constexpr (sizeof...(Args) == 0) {
    dispatch(level, target, std::string(pattern));  // a finished message, braces and all
  } else {
    dispatch(level, target, format(pattern, args...));
  }
}
}  // namespace detail

// True when a sink listens; lets a caller skip building an expensive message.
inline bool enabled() {
  return detail::installed_sinks.load(std::memory_order_relaxed) > 0;
}

template <class... Args>
void error(std::string_view target, std::string_view message, const Args&... args) {
  detail::write(Level::error, target, message, args...);
}
template <class... Args>
void warn(std::string_view target, std::string_view message, const Args&... args) {
  detail::write(Level::warning, target, message, args...);
}
template <class... Args>
void info(std::string_view target, std::string_view message, const Args&... args) {
  detail::write(Level::info, target, message, args...);
}

// Records everything logged, from any thread, while it lives.
class Capture {
 public:
  Capture();
  std::vector<Record> records() const;
  // True when some record has this level and target and its message contains `part`.
  bool contains(Level level, std::string_view target, std::string_view part) const;

 private:
  struct Store;
  std::shared_ptr<Store> store_;
  SinkGuard guard_;
};

}  // namespace halcyonbay::log
