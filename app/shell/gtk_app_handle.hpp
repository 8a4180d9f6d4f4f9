#pragma once

// The application handle over the window: events go to the page as calls of the bridge's
// delivery function, dialogs are the desktop's native file choosers, and locations open in the
// desktop's file manager. Every method may be called from any thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

#include "lib/app_handle.hpp"

namespace halcyonbay::app {

class GtkAppHandle final : public lib::AppHandle {
 public:
  GtkAppHandle() = default;
  GtkAppHandle(const GtkAppHandle&) = delete;
  GtkAppHandle& operator=(const GtkAppHandle&) = delete;

  // Main thread only. Events reach `view` from now on; dialogs are modal to `window`. Both are
  // forgotten when destroyed: an event for a window that is gone is lost.
  void attach(GtkWindow* window, WebKitWebView* view);
  // From now on dialogs answer as cancelled and nobody waits for the window: the application is
  // closing, and a task still waiting would keep it from stopping its runtime.
  void close() { closing_.store(true); }

  Status emit(std::string_view event, std::string payload_json) override;
  std::vector<std::filesystem::path> open_files(std::string_view title) override;
  std::optional<std::filesystem::path> open_folder(std::string_view title) override;
  std::optional<std::filesystem::path> save_file(std::string_view title,
                                                 std::string_view proposed_name) override;
  Status open_path(const std::filesystem::path& path) override;
  std::string version() const override;

 private:
  std::vector<std::filesystem::path> choose(GtkFileChooserAction action, std::string title,
                                            std::string proposed_name, bool many);

  std::atomic<bool> closing_{false};
  // Touched on the main thread only.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace halcyonbay::app
