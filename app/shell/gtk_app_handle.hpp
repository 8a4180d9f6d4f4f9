#pragma once

// The application handle over the window: events go to the page as calls of the bridge's
// delivery function, dialogs are the desktop's native file choosers, and locations are shown by
// the desktop's file manager. Every method may be called from any thread; the choosers are made
// and answered on the main thread, and nothing waits while one is open.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>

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
  // Main thread only. The application is closing: open dialogs are closed and answered as
  // cancelled, locations still being shown are answered as not shown, and later ones answer so
  // at once, so no task is left waiting for the window.
  void close();

  Status emit(std::string_view event, std::string payload_json) override;
  void show_dialog(lib::DialogRequest request, lib::DialogAnswer answer) override;
  void reveal(const std::filesystem::path& path, lib::RevealKind kind,
              lib::RevealAnswer answer) override;
  std::string version() const override;

 private:
  void open_dialog(lib::DialogRequest request, lib::DialogAnswer answer);
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer self);
  void show_location(const std::filesystem::path& path, lib::RevealKind kind,
                     lib::RevealAnswer answer);
  void finish_showing(std::uint64_t id, Status outcome);

  std::atomic<bool> closing_{false};
  // Touched on the main thread only.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::map<GtkNativeDialog*, lib::DialogAnswer> open_dialogs_;
  std::uint64_t next_showing_ = 0;
  std::map<std::uint64_t, lib::RevealAnswer> showing_;
};

}  // namespace halcyonbay::app
