#pragma once

// An application handle without a window: it keeps every event, answers dialogs from a script of
// answers set beforehand (cancelled when none is left), or holds them open until the test answers,
// and records the locations it was asked to show, answering at once or when the test says how
// showing ended. Safe to use from several threads.
//
// A held dialog keeps its caller suspended: answer or cancel it while the runtime that awaits it
// still exists (CommandFixture cancels what is left before its runtime goes).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "lib/app_handle.hpp"

namespace halcyonbay::lib {

class MemoryAppHandle : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct Revealed {
    std::filesystem::path path;
    RevealKind kind;
    friend bool operator==(const Revealed&, const Revealed&) = default;
  };

  Status emit(std::string_view event, std::string payload_json) override;
  void show_dialog(DialogRequest request, DialogAnswer answer) override;
  void reveal(const std::filesystem::path& path, RevealKind kind, RevealAnswer answer) override;
  std::string version() const override;

  // The next dialog answers with these entries (an empty list is a cancel).
  void answer_next_dialog(std::vector<std::string> chosen);
  // From now on dialogs stay open until answer_held() or cancel_held().
  void hold_dialogs();
  std::size_t held_dialogs() const;
  // Waits until at least `count` dialogs are held open; false when `limit` passed first.
  bool wait_for_held(std::size_t count, std::chrono::milliseconds limit);
  // Answers the dialog that has been open longest; false when none is.
  bool answer_held(std::vector<std::string> chosen);
  void cancel_held();
  // From now on reveal() waits for finish_held_reveal() before it answers.
  void hold_reveals();
  // Waits until at least `count` reveals wait; false when `limit` passed first.
  bool wait_for_held_reveals(std::size_t count, std::chrono::milliseconds limit);
  // Answers the reveal that has waited longest with `outcome`; false when none waits.
  bool finish_held_reveal(Status outcome);

  std::vector<Event> events() const;
  std::vector<std::string> event_names() const;
  std::vector<DialogRequest> dialogs() const;
  std::vector<Revealed> revealed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable held_changed_;
  std::vector<Event> events_;
  std::deque<std::vector<std::string>> answers_;
  bool holding_ = false;
  std::deque<DialogAnswer> held_;
  std::vector<DialogRequest> dialogs_;
  std::vector<Revealed> revealed_;
  bool holding_reveals_ = false;
  std::deque<RevealAnswer> held_reveals_;
};

}  // namespace halcyonbay::lib
