#include "gtk_app_handle.hpp"

#include <gio/gio.h>

#include "common/format.hpp"
#include "common/version.hpp"
#include "json/writer.hpp"
#include "main_thread.hpp"

namespace halcyonbay::app {
namespace {

constexpr std::string_view kChooserCancel = "Cancel";

std::string gerror_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// Asks the desktop's file manager to show the item selected in its folder, or to open the
// folder. Nothing is ever launched from the path itself.
Status show_in_file_manager(const std::filesystem::path& path, bool folder) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr)
    return fail(format("Could not open {}: {}", path.string(), gerror_text(error)));
  const gchar* uris[] = {uri, nullptr};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GVariant* reply = nullptr;
  if (bus != nullptr) {
    reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", folder ? "ShowFolders" : "ShowItems",
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
  }
  if (reply != nullptr) {
    g_variant_unref(reply);
    g_free(uri);
    return {};
  }
  g_clear_error(&error);
  // No file manager service: open the folder (for a file, the folder that holds it).
  std::string folder_uri = uri;
  if (!folder) {
    gchar* parent = g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr);
    folder_uri = parent != nullptr ? parent : "";
    g_free(parent);
  }
  g_free(uri);
  if (folder_uri.empty() || !g_app_info_launch_default_for_uri(folder_uri.c_str(), nullptr, &error))
    return fail(
        format("Could not open {} in the file manager: {}", path.string(), gerror_text(error)));
  return {};
}

}  // namespace

void GtkAppHandle::attach(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

Status GtkAppHandle::emit(std::string_view event, std::string payload_json) {
  // The payload travels as a string the bridge parses: no JSON text is ever run as script.
  std::string script = "window.__HALCYONBAY_EVENT__ && window.__HALCYONBAY_EVENT__(";
  json::append_string(script, event);
  script += ",";
  json::append_string(script, payload_json);
  script += ");";
  on_main_thread([this, script = std::move(script)] {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

std::vector<std::filesystem::path> GtkAppHandle::choose(GtkFileChooserAction action,
                                                        std::string title,
                                                        std::string proposed_name, bool many) {
  // Shared with the main thread, which may still run the dialog after this thread gave up.
  auto chosen = std::make_shared<std::vector<std::filesystem::path>>();
  if (closing_.load()) return {};
  const bool answered = on_main_thread_and_wait(
      [this, chosen, action, title, proposed_name, many] {
        const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Save" : "Open";
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.c_str(), window_, action, accept, std::string(kChooserCancel).c_str());
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, many);
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
          gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
          gtk_file_chooser_set_current_name(chooser, proposed_name.c_str());
        }
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(chooser);
          for (GSList* item = files; item != nullptr; item = item->next) {
            chosen->emplace_back(static_cast<const char*>(item->data));
            g_free(item->data);
          }
          g_slist_free(files);
        }
        g_object_unref(dialog);
      },
      [this] { return closing_.load(); });
  if (!answered) return {};
  return *chosen;
}

std::vector<std::filesystem::path> GtkAppHandle::open_files(std::string_view title) {
  return choose(GTK_FILE_CHOOSER_ACTION_OPEN, std::string(title), {}, true);
}

std::optional<std::filesystem::path> GtkAppHandle::open_folder(std::string_view title) {
  auto chosen = choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::string(title), {}, false);
  if (chosen.empty()) return std::nullopt;
  return chosen.front();
}

std::optional<std::filesystem::path> GtkAppHandle::save_file(std::string_view title,
                                                             std::string_view proposed_name) {
  auto chosen =
      choose(GTK_FILE_CHOOSER_ACTION_SAVE, std::string(title), std::string(proposed_name), false);
  if (chosen.empty()) return std::nullopt;
  return chosen.front();
}

Status GtkAppHandle::open_path(const std::filesystem::path& path) {
  std::error_code error;
  const bool folder = std::filesystem::is_directory(path, error);
  return show_in_file_manager(path, folder);
}

std::string GtkAppHandle::version() const {
  return std::string(halcyonbay::version());
}

}  // namespace halcyonbay::app
