/*
 * Asks the desktop's file manager over the session bus to show a path, and falls back to the
 * default folder handler when that fails. With a bus, the call is asynchronous: a heap-allocated
 * request carries the path and callback to the reply handler, which either reports success or
 * tries the fallback. Without a bus, the fallback runs at once in the caller.
 */
#include "platform/desktop/file_manager.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "common/format.hpp"
#include "common/log.hpp"

namespace halcyonbay::platform::desktop {
namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kObject = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";
constexpr const char* kFolderType = "inode/directory";
// Long enough for a file manager the bus has to start first.
constexpr int kCallTimeoutMs = 10'000;

// Takes ownership of the error and frees it, so the caller's pointer must not be used afterwards;
// null gives a generic text.
std::string take_message(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

struct Request {
  std::filesystem::path path;
  ShowAs how;
  Shown shown;
};

// Opens the folder itself, or the folder holding the item, with the handler the desktop keeps for
// folders; the item is never handed to anything.
Status open_folder_with_default_handler(const std::filesystem::path& path, ShowAs how) {
  const std::filesystem::path folder = how == ShowAs::folder ? path : path.parent_path();
  const auto failed = [&](const std::string& why) {
    return fail(format("Could not open {} in the file manager: {}", folder.string(), why));
  };
  // Checked as late as possible: a folder swapped for a file in the meantime is not handed over.
  if (!g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) return failed("it is not a folder");
  GAppInfo* handler = g_app_info_get_default_for_type(kFolderType, FALSE);
  if (handler == nullptr)
    return failed(
        "no file manager answered and no application is set to open folders; install a file "
        "manager or make one the default for folders");
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (uri == nullptr) {
    g_object_unref(handler);
    return failed(take_message(error));
  }
  // The list now owns the URI, so freeing the list with g_free releases both, whether or not the
  // launch worked.
  GList* uris = g_list_append(nullptr, uri);
  const gboolean launched = g_app_info_launch_uris(handler, uris, nullptr, &error);
  g_list_free_full(uris, g_free);
  g_object_unref(handler);
  if (!launched) return failed(take_message(error));
  return {};
}

void finish(Request& request, Status outcome) {
  if (!outcome) log::warn("desktop", "{}", outcome.error().message);
  if (request.shown) request.shown(std::move(outcome));
}

// Takes back the request allocated for the call, so it is freed on both paths. Any failed call
// leads to the fallback, a timeout as well as a missing service, and the fallback's outcome is
// then the one reported.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    finish(*request, {});
    return;
  }
  log::info("desktop", "No file manager answered ({}); opening the folder instead",
            take_message(error));
  finish(*request, open_folder_with_default_handler(request->path, request->how));
}

}  // namespace

Status show_in_file_manager(const std::filesystem::path& path, ShowAs how, Shown shown) {
  GError* error = nullptr;
  // A relative path has no file URI, so it fails here before anything is asked of the desktop.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr)
    return fail(
        format("Could not show {} in the file manager: {}", path.string(), take_message(error)));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_free(uri);
    log::info("desktop", "No session bus ({}); opening the folder instead", take_message(error));
    // A failed fallback returns from here and leaves the callback uncalled. On success the
    // callback runs before this function returns, so callers must be ready for it that early.
    HB_TRY(open_folder_with_default_handler(path, how));
    if (shown) shown({});
    return {};
  }
  const gchar* uris[] = {uri, nullptr};
  // The "^as" format copies the strings, which is why the URI can be freed right away. The new
  // variant is floating and the call below takes it over, so it needs no unref.
  GVariant* arguments = g_variant_new("(^ass)", uris, "");
  g_free(uri);
  g_dbus_connection_call(bus, kService, kObject, kInterface,
                         how == ShowAs::folder ? "ShowFolders" : "ShowItems", arguments, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &on_reply,
                         new Request{path, how, std::move(shown)});
  g_object_unref(bus);
  return {};
}

}  // namespace halcyonbay::platform::desktop
