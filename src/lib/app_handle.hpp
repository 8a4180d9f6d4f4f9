#pragma once

// What a command body may ask of the running application besides the shared state: events to the
// page, the three native dialogs, showing a location in the file manager, and the version. The
// desktop shell implements it over its window; MemoryAppHandle (memory_app_handle.hpp) stands in
// for it in tests.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"

namespace halcyonbay::lib {

class AppHandle : public EventSink {
 public:
  // The dialogs block the calling thread until the user answers and may be called from any thread
  // but the one that runs the window. A cancelled dialog gives an empty list or nothing.
  virtual std::vector<std::filesystem::path> open_files(std::string_view title) = 0;
  virtual std::optional<std::filesystem::path> open_folder(std::string_view title) = 0;
  virtual std::optional<std::filesystem::path> save_file(std::string_view title,
                                                         std::string_view proposed_name) = 0;

  // Shows a file selected in its folder, or opens a folder, in the desktop's file manager.
  virtual Status open_path(const std::filesystem::path& path) = 0;

  // The application's version as the page shows it.
  virtual std::string version() const = 0;
};

}  // namespace halcyonbay::lib
