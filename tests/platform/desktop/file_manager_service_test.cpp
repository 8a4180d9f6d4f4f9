// Showing locations through the session's file manager interface. Run by with-fake-file-manager.sh:
// FileManagerService_Mock with python3-dbusmock answering as the file manager,
// FileManagerService_NoFileManager with nothing on the bus, where only the stand-in folder handler
// may be started, and FileManagerService_NothingOpensFolders with no folder handler either.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/file_manager.hpp"
#include "support/file_manager_calls.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::platform::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::file_uri;

class FileManagerFixture : public ::testing::Test {
 protected:
  FileManagerFixture() {
    g_main_context_push_thread_default(context_);
    dir.write("report.pdf", "%PDF");
    write_script("run-me.sh", "#!/bin/sh\ntouch '" + marker("script") + "'\n");
    write_script(
        "launcher.desktop",
        "[Desktop Entry]\nType=Application\nName=Launcher\nExec=touch " + marker("desktop") + "\n");
    fs::create_directories(dir / "Folder");
    fs::create_symlink(dir / "run-me.sh", dir / "link-to-script");
  }
  ~FileManagerFixture() override {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  void write_script(const std::string& name, const std::string& text) {
    dir.write(name, text);
    ::chmod((dir / name).c_str(), 0755);
  }
  std::string marker(const std::string& what) const { return (dir / ("ran-" + what)).string(); }
  bool anything_ran() const {
    return fs::exists(marker("script")) || fs::exists(marker("desktop"));
  }

  // Shows `path` and runs this thread's main context until the outcome is heard, or a minute,
  // far above its need, has passed.
  Status show(const fs::path& path, ShowAs how) {
    std::optional<Status> outcome;
    Status started = show_in_file_manager(path, how, [&](Status s) { outcome = std::move(s); });
    if (!started) return started;
    bool gave_up = false;
    GSource* limit = g_timeout_source_new_seconds(60);
    g_source_set_callback(
        limit,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return gboolean(G_SOURCE_REMOVE);
        },
        &gave_up, nullptr);
    g_source_attach(limit, context_);
    while (!outcome && !gave_up)
      g_main_context_iteration(context_, TRUE);
    g_source_destroy(limit);
    g_source_unref(limit);
    if (!outcome) return fail("waited a minute for the outcome of showing " + path.string());
    return *outcome;
  }

  test_support::TempDir dir{"file-manager"};

 private:
  GMainContext* context_ = g_main_context_new();
};

class FileManagerService_Mock : public FileManagerFixture {
 protected:
  FileManagerService_Mock() { (void)mock("ClearCalls", nullptr); }

  GVariant* mock(const char* method, const GVariantType* reply) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(bus, nullptr);
    if (bus == nullptr) return nullptr;
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.DBus.Mock", method, nullptr, reply, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &error);
    g_object_unref(bus);
    EXPECT_NE(answer, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return answer;
  }

  // What the file manager was asked, in order.
  std::vector<std::string> calls() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto seen = test_support::file_manager_calls(bus);
    if (bus != nullptr) g_object_unref(bus);
    return seen;
  }
};

TEST_F(FileManagerService_Mock, ShowsItemsInTheirFolderAndOpensFoldersWithoutRunningAnything) {
  const std::pair<fs::path, ShowAs> shown[] = {
      {dir / "report.pdf", ShowAs::item},       {dir / "run-me.sh", ShowAs::item},
      {dir / "launcher.desktop", ShowAs::item}, {dir / "link-to-script", ShowAs::item},
      {dir / "Folder", ShowAs::folder},
  };
  for (const auto& [path, how] : shown)
    EXPECT_TRUE(show(path, how)) << path;
  EXPECT_EQ(calls(), (std::vector<std::string>{"ShowItems " + file_uri(dir / "report.pdf"),
                                               "ShowItems " + file_uri(dir / "run-me.sh"),
                                               "ShowItems " + file_uri(dir / "launcher.desktop"),
                                               "ShowItems " + file_uri(dir / "link-to-script"),
                                               "ShowFolders " + file_uri(dir / "Folder")}));
  EXPECT_FALSE(anything_ran());
  EXPECT_FALSE(fs::exists(std::getenv("HB_FOLDER_HANDLER_LOG")));
}

class FileManagerService_NoFileManager : public FileManagerFixture {
 protected:
  // What the stand-in folder handler was started with, once `count` have arrived. The
  // handler runs as a process of its own, so its log is read until it is complete.
  static std::vector<std::string> opened_folders(std::size_t count) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      lines.clear();
      std::ifstream log(std::getenv("HB_FOLDER_HANDLER_LOG"));
      for (std::string line; std::getline(log, line);)
        lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    }
    return lines;
  }
};

TEST_F(FileManagerService_NoFileManager, OpensOnlyTheFolderThatHoldsAnItem) {
  const std::pair<fs::path, ShowAs> shown[] = {
      {dir / "run-me.sh", ShowAs::item},
      {dir / "launcher.desktop", ShowAs::item},
      {dir / "Folder", ShowAs::folder},
  };
  for (const auto& [path, how] : shown)
    EXPECT_TRUE(show(path, how)) << path;
  // The desktop hands the handler local folders as paths.
  EXPECT_EQ(opened_folders(3), (std::vector<std::string>{dir.path().string(), dir.path().string(),
                                                         (dir / "Folder").string()}));
  EXPECT_FALSE(anything_ran());
}

TEST_F(FileManagerService_NoFileManager, AFolderThatIsNoLongerOneIsNotHandedOver) {
  const Status outcome = show(dir / "report.pdf", ShowAs::folder);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Could not open " + (dir / "report.pdf").string() +
                                         " in the file manager: it is not a folder");
  EXPECT_FALSE(show("relative/path", ShowAs::item));
}

class FileManagerService_NothingOpensFolders : public FileManagerFixture {};

// Nothing showed the location: that is the outcome heard, with why, never a success.
TEST_F(FileManagerService_NothingOpensFolders, SaysSoWithWhy) {
  const std::pair<fs::path, fs::path> shown[] = {
      {dir / "Folder", dir / "Folder"},  // a folder, and the folder an item is shown in
      {dir / "report.pdf", dir.path()},
  };
  for (const auto& [path, folder] : shown) {
    const Status outcome = show(path, path == folder ? ShowAs::folder : ShowAs::item);
    ASSERT_FALSE(outcome) << path;
    EXPECT_EQ(outcome.error().message,
              "Could not open " + folder.string() +
                  " in the file manager: no file manager answered and no application is set to "
                  "open folders; install a file manager or make one the default for folders");
  }
  EXPECT_FALSE(anything_ran());
}

}  // namespace
}  // namespace halcyonbay::platform::desktop
