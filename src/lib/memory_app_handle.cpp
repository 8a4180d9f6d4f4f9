#include "lib/memory_app_handle.hpp"

#include "common/version.hpp"

namespace halcyonbay::lib {

Status MemoryAppHandle::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload_json)});
  return {};
}

std::vector<std::filesystem::path> MemoryAppHandle::next_answer() {
  if (answers_.empty()) return {};
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::vector<std::filesystem::path> MemoryAppHandle::open_files(std::string_view title) {
  std::lock_guard lock(mutex_);
  dialog_calls_.push_back({"files", std::string(title), {}});
  return next_answer();
}

std::optional<std::filesystem::path> MemoryAppHandle::open_folder(std::string_view title) {
  std::lock_guard lock(mutex_);
  dialog_calls_.push_back({"folder", std::string(title), {}});
  auto answer = next_answer();
  if (answer.empty()) return std::nullopt;
  return answer.front();
}

std::optional<std::filesystem::path> MemoryAppHandle::save_file(std::string_view title,
                                                                std::string_view proposed_name) {
  std::lock_guard lock(mutex_);
  dialog_calls_.push_back({"save", std::string(title), std::string(proposed_name)});
  auto answer = next_answer();
  if (answer.empty()) return std::nullopt;
  return answer.front();
}

Status MemoryAppHandle::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  opened_.push_back(path);
  return {};
}

std::string MemoryAppHandle::version() const {
  return std::string(halcyonbay::version());
}

void MemoryAppHandle::answer_next_dialog(std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(paths));
}

std::vector<MemoryAppHandle::Event> MemoryAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> MemoryAppHandle::event_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& event : events_)
    names.push_back(event.name);
  return names;
}

std::vector<MemoryAppHandle::DialogCall> MemoryAppHandle::dialog_calls() const {
  std::lock_guard lock(mutex_);
  return dialog_calls_;
}

std::vector<std::filesystem::path> MemoryAppHandle::opened_paths() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace halcyonbay::lib
