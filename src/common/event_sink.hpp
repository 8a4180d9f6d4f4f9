#pragma once

// Where the backend's events to the page go: an event name ("transfer-progress",
// "devices-changed", ...) and its payload as compact JSON text ("null" for none). The desktop
// shell forwards them to the page; tests record them.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace halcyonbay {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // A failed emit is the caller's to ignore or report; it never changes what the backend did.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
};

// Drops every event: for work that runs with no page to tell.
class NullEventSink final : public EventSink {
 public:
  Status emit(std::string_view, std::string) override { return {}; }
};

}  // namespace halcyonbay
