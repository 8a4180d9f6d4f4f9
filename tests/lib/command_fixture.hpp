#pragma once

// A dispatcher over a fresh device's state, with an application handle that records events and
// answers dialogs, a small runtime, and helpers that wait for a call's one answer.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "lib/dispatcher.hpp"
#include "lib/memory_app_handle.hpp"
#include "models/codec/codec.hpp"
#include "platform/async/runtime.hpp"
#include "support/device_states.hpp"

namespace halcyonbay::lib::testing {

// What a call was answered with, and how often.
struct Answer {
  bool ok = false;
  std::string text;  // the JSON value, or the sentence
  friend bool operator==(const Answer&, const Answer&) = default;
};

inline Answer ok(std::string json) {
  return {true, std::move(json)};
}
inline Answer error(std::string sentence) {
  return {false, std::move(sentence)};
}

inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << (answer.ok ? "ok " : "error ") << answer.text;
}

// A successful answer's value; a failure fails the test and gives T's default.
template <class T>
T parsed(const Answer& answer) {
  EXPECT_TRUE(answer.ok) << answer.text;
  auto value = models::codec::from_json<T>(answer.text);
  EXPECT_TRUE(value) << answer.text;
  return value ? *value : T{};
}

// Dispatches; the future holds the one answer. A second answer fails the test.
inline std::future<Answer> start_call(const CommandDispatcher& dispatcher, std::string_view name,
                                      std::string args = "{}") {
  auto answers = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  dispatcher.call(name, std::move(args), [answers, promise](Result<std::string> answer) {
    if (answers->fetch_add(1) > 0) {
      ADD_FAILURE() << "a call was answered twice";
      return;
    }
    promise->set_value(answer ? Answer{true, *answer} : Answer{false, answer.error().message});
  });
  return future;
}

// Waits for the answer of a started call. The bound only catches a hang: it lies well beyond the
// longest wait a command allows itself (a destination exchange's 35 s), so a slow machine never
// reaches it before the command's own answer.
inline Answer wait_for_answer(std::future<Answer>& future, std::string_view name) {
  if (future.wait_for(std::chrono::minutes(3)) != std::future_status::ready) {
    ADD_FAILURE() << name << " was never answered";
    return {};
  }
  return future.get();
}

// Dispatches and waits for the one answer.
inline Answer call_on(const CommandDispatcher& dispatcher, std::string_view name,
                      std::string args = "{}") {
  auto future = start_call(dispatcher, name, std::move(args));
  return wait_for_answer(future, name);
}

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture()
      : runtime(platform::async::Runtime::Options{2, 2, {}}),
        dispatcher(CommandContext{*device.state, &app, &runtime}) {}

  // A dialog still held open would outlive the runtime that awaits it.
  ~CommandFixture() override { app.cancel_held(); }

  std::future<Answer> start(std::string_view name, std::string args = "{}") {
    return start_call(dispatcher, name, std::move(args));
  }
  static Answer wait(std::future<Answer>& future, std::string_view name) {
    return wait_for_answer(future, name);
  }
  Answer call(std::string_view name, std::string args = "{}") {
    return call_on(dispatcher, name, std::move(args));
  }

  test_support::Device device{"commands"};
  MemoryAppHandle app;
  platform::async::Runtime runtime;
  CommandDispatcher dispatcher;
};

}  // namespace halcyonbay::lib::testing
