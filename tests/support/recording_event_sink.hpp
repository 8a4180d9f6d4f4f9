#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/event_sink.hpp"

namespace test_support {

struct RecordedEvent {
  std::string name;
  std::string payload;
  friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};

// Keeps every event in the order emitted; safe to use from several threads.
class RecordingEventSink final : public halcyonbay::EventSink {
 public:
  halcyonbay::Status emit(std::string_view event, std::string payload_json) override {
    if (hook_) hook_(event);
    if (payload_hook_) payload_hook_(event, payload_json);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
    return {};
  }

  // Runs `hook` on the emitting thread at every event, before the emitter goes on: a test acts at
  // a precise moment of the work it watches. Set it before that work starts.
  void on_emit(std::function<void(std::string_view event)> hook) { hook_ = std::move(hook); }
  // As on_emit, for a hook that reads the event's payload too.
  void on_emit_payload(std::function<void(std::string_view event, const std::string& payload)> hook) {
    payload_hook_ = std::move(hook);
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::function<void(std::string_view)> hook_;
  std::function<void(std::string_view, const std::string&)> payload_hook_;
};

}  // namespace test_support
