#pragma once

// The one window, "main": a web view showing the embedded page from our own scheme under its
// content security policy, the bridge injected before the page's scripts, and the guards that keep
// the view on that page. Links, dropped files and window.open toward anything else are refused;
// downloads the page starts go to the Downloads folder under a name that replaces nothing.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "gtk_app_handle.hpp"
#include "lib/dispatcher.hpp"
#include "lib/page_assets.hpp"

namespace halcyonbay::app {

struct MainWindowOptions {
  std::filesystem::path webview_data;    // the page's local storage and caches
  std::filesystem::path downloads;       // where downloads go
  bool write_console_to_stdout = false;  // test builds: the page's console on standard output
};

class MainWindow {
 public:
  MainWindow(GtkApplication* application, const lib::CommandDispatcher& dispatcher,
             GtkAppHandle& handle, lib::AssetTable assets, MainWindowOptions options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  void present() { gtk_window_present(window_); }

 private:
  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_call(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_download(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);

  const lib::CommandDispatcher& dispatcher_;
  lib::AssetTable assets_;
  MainWindowOptions options_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace halcyonbay::app
