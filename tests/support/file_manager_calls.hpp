#pragma once

// What the fake file manager (tests/platform/desktop/file_manager_mock.py, python3-dbusmock on
// the session bus) was asked to show, read through the mock's own call log.

#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <vector>

namespace halcyonbay::test_support {

// "Method uri uri ..." for each call, oldest first; empty when the mock cannot be asked.
inline std::vector<std::string> file_manager_calls(GDBusConnection* bus) {
  std::vector<std::string> seen;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.DBus.Mock", "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (answer == nullptr) return seen;
  GVariantIter* iter = nullptr;
  g_variant_get(answer, "(a(tsav))", &iter);
  guint64 time = 0;
  const gchar* method = nullptr;
  GVariantIter* args = nullptr;
  while (g_variant_iter_loop(iter, "(t&sav)", &time, &method, &args)) {
    std::string call = method;
    GVariant* first = nullptr;
    if (g_variant_iter_next(args, "v", &first)) {
      const gchar** uris = g_variant_get_strv(first, nullptr);
      for (const gchar** uri = uris; *uri != nullptr; ++uri)
        call += std::string(" ") + *uri;
      g_free(uris);
      g_variant_unref(first);
    }
    seen.push_back(std::move(call));
  }
  g_variant_iter_free(iter);
  g_variant_unref(answer);
  return seen;
}

inline std::string file_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

}  // namespace halcyonbay::test_support
