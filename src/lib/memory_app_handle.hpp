#pragma once

// An application handle without a window: it keeps every event, answers dialogs from a script of
// answers set beforehand (cancelled when none is left) and records the locations it was asked to
// open. Safe to use from several threads.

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
  struct DialogCall {
    std::string kind;  // "files", "folder" or "save"
    std::string title;
    std::string proposed_name;
    friend bool operator==(const DialogCall&, const DialogCall&) = default;
  };

  Status emit(std::string_view event, std::string payload_json) override;

  std::vector<std::filesystem::path> open_files(std::string_view title) override;
  std::optional<std::filesystem::path> open_folder(std::string_view title) override;
  std::optional<std::filesystem::path> save_file(std::string_view title,
                                                 std::string_view proposed_name) override;
  Status open_path(const std::filesystem::path& path) override;
  std::string version() const override;

  // The next dialog answers with these paths (an empty list is a cancel).
  void answer_next_dialog(std::vector<std::filesystem::path> paths);

  std::vector<Event> events() const;
  std::vector<std::string> event_names() const;
  std::vector<DialogCall> dialog_calls() const;
  std::vector<std::filesystem::path> opened_paths() const;

 private:
  std::vector<std::filesystem::path> next_answer();

  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::deque<std::vector<std::filesystem::path>> answers_;
  std::vector<DialogCall> dialog_calls_;
  std::vector<std::filesystem::path> opened_;
};

}  // namespace halcyonbay::lib
