/*
 * Records events, dialog requests and reveals under one mutex and hands answers back through the
 * callers' callbacks. Without holding, a callback runs on the calling thread before the call
 * returns. With holding, it is queued until another call takes it out and runs it, oldest first.
 * Callbacks run after the mutex is released, so they may call back into this object. Once switched
 * on, holding stays on.
 */
#include "lib/memory_app_handle.hpp"

#include "common/version.hpp"

namespace halcyonbay::lib {

Status MemoryAppHandle::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload_json)});
  return {};
}

void MemoryAppHandle::show_dialog(DialogRequest request, DialogAnswer answer) {
  std::vector<std::string> chosen;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(std::move(request));
    // Holding is tested before the script, so answers queued by answer_next_dialog stay unused
    // while dialogs are held.
    if (holding_) {
      held_.push_back(std::move(answer));
      // Waiters for dialogs and for reveals share this condition variable; waking just one could
      // pick a thread waiting for the other kind.
      held_changed_.notify_all();
      return;
    }
    if (!answers_.empty()) {
      chosen = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  // With no scripted answer left, `chosen` is still empty, which reads as a cancel. The mutex is
  // not recursive, so calling this under the lock would deadlock an answer that opens another
  // dialog.
  answer(std::move(chosen));
}

void MemoryAppHandle::reveal(const std::filesystem::path& path, RevealKind kind,
                             RevealAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    revealed_.push_back({path, kind});
    if (holding_reveals_) {
      held_reveals_.push_back(std::move(answer));
      held_changed_.notify_all();
      return;
    }
  }
  answer({});
}

std::string MemoryAppHandle::version() const {
  return std::string(halcyonbay::version());
}

void MemoryAppHandle::answer_next_dialog(std::vector<std::string> chosen) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(chosen));
}

void MemoryAppHandle::hold_dialogs() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

std::size_t MemoryAppHandle::held_dialogs() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

bool MemoryAppHandle::wait_for_held(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping, so dialogs already held count, and once more at the
  // timeout, which gives the returned value.
  return held_changed_.wait_for(lock, limit, [&] { return held_.size() >= count; });
}

bool MemoryAppHandle::answer_held(std::vector<std::string> chosen) {
  DialogAnswer answer;
  {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    // Taking the answer out and popping it under one lock keeps two threads from answering the
    // same dialog.
    answer = std::move(held_.front());
    held_.pop_front();
  }
  answer(std::move(chosen));
  return true;
}

void MemoryAppHandle::cancel_held() {
  // Also cancels a dialog that a callback opens during the loop. Held reveals are untouched and
  // need finish_held_reveal.
  while (answer_held({})) {
  }
}

void MemoryAppHandle::hold_reveals() {
  std::lock_guard lock(mutex_);
  holding_reveals_ = true;
}

bool MemoryAppHandle::wait_for_held_reveals(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return held_changed_.wait_for(lock, limit, [&] { return held_reveals_.size() >= count; });
}

bool MemoryAppHandle::finish_held_reveal(Status outcome) {
  RevealAnswer answer;
  {
    std::lock_guard lock(mutex_);
    if (held_reveals_.empty()) return false;
    answer = std::move(held_reveals_.front());
    held_reveals_.pop_front();
  }
  answer(std::move(outcome));
  return true;
}

std::vector<MemoryAppHandle::Event> MemoryAppHandle::events() const {
  std::lock_guard lock(mutex_);
  // Returned as a copy, because other threads may append once the lock is gone.
  return events_;
}

std::vector<std::string> MemoryAppHandle::event_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& event : events_)
    names.push_back(event.name);
  return names;
}

std::vector<DialogRequest> MemoryAppHandle::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::vector<MemoryAppHandle::Revealed> MemoryAppHandle::revealed() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

}  // namespace halcyonbay::lib
