#include "common/log.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/log_escape.hpp"

namespace halcyonbay::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const Sink>>> sinks;
};

// Never destroyed, so a guard that outlives static destruction still finds it.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

std::string_view to_string(Level level) {
  switch (level) {
    case Level::error:
      return "error";
    case Level::warning:
      return "warning";
    case Level::info:
      return "info";
  }
  return "info";
}

SinkGuard install(Sink sink) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const std::uint64_t id = r.next_id++;
  r.sinks.emplace_back(id, std::make_shared<const Sink>(std::move(sink)));
  detail::installed_sinks.fetch_add(1, std::memory_order_relaxed);
  return SinkGuard(id);
}

SinkGuard::~SinkGuard() {
  if (id_ == 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto removed =
      std::erase_if(r.sinks, [&](const auto& entry) { return entry.first == id_; });
  detail::installed_sinks.fetch_sub(static_cast<int>(removed), std::memory_order_relaxed);
}

void detail::dispatch(Level level, std::string_view target, std::string message) {
  std::vector<std::shared_ptr<const Sink>> sinks;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    sinks.reserve(r.sinks.size());
    for (const auto& entry : r.sinks)
      sinks.push_back(entry.second);
  }
  // Sinks run outside the lock, so one that logs or installs another cannot deadlock. Every
  // sink gets the escaped text: a message may quote what a peer sent.
  const Record record{level, escape_controls(target), escape_controls(message)};
  for (const auto& sink : sinks)
    (*sink)(record);
}

struct Capture::Store {
  mutable std::mutex mutex;
  std::vector<Record> records;
};

// The sink shares the store, so a record still being delivered on another thread while the
// capture ends lands in memory that is alive.
Capture::Capture()
    : store_(std::make_shared<Store>()), guard_(install([store = store_](const Record& record) {
        std::lock_guard lock(store->mutex);
        store->records.push_back(record);
      })) {}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(store_->mutex);
  return store_->records;
}

bool Capture::contains(Level level, std::string_view target, std::string_view part) const {
  std::lock_guard lock(store_->mutex);
  return std::any_of(store_->records.begin(), store_->records.end(), [&](const Record& r) {
    return r.level == level && r.target == target && r.message.find(part) != std::string::npos;
  });
}

}  // namespace halcyonbay::log
