#pragma once

// One running test build of the application, in a home folder of the test's, with its page
// driven through the control hook. Its standard output (where the test build writes the page's
// console) is kept in a file.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace halcyonbay::window_testing {

struct Reply {
  bool ok = false;
  json::Value value;
  std::string error;
};

// How to start one application beyond its home folder.
struct AppOptions {
  bool control = true;                     // hand over the control hook's descriptor
  std::optional<std::string> session_bus;  // DBUS_SESSION_BUS_ADDRESS; else the test's own
  std::optional<std::string> display;      // DISPLAY; else HB_TEST_DISPLAY
  std::optional<std::string> host_name;    // a host name of its own (a UTS namespace; root only)
  std::vector<std::string> environment;    // further NAME=value entries, replacing inherited ones
};

class AppProcess {
 public:
  // Starts the application with HOME and the XDG folders inside `home_root`, its Downloads folder
  // at `home_root`/home/Downloads.
  explicit AppProcess(const std::filesystem::path& home_root, bool control = true,
                      std::optional<std::string> session_bus = std::nullopt);
  AppProcess(const std::filesystem::path& home_root, const AppOptions& options);
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // Sends one request and waits for its answer.
  Reply request(const std::string& json_line,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Runs the body of an async JavaScript function in the page and returns its value, which must
  // be plain data (what JSON holds); anything else fails the call, naming what the body returned.
  Reply call(const std::string& body, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until the page has loaded and the bridge is there; false at once when the process ended.
  bool wait_for_page();

  // Waits for the process to end; its exit status, or nothing on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::string output() const;  // what it wrote to standard output and error so far
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  std::string pending_;
  std::uint64_t last_request_ = 0;
  std::filesystem::path output_path_;
  std::optional<int> status_;
};

// Folders a test's application uses below `home_root`.
std::filesystem::path home_of(const std::filesystem::path& home_root);
std::filesystem::path downloads_of(const std::filesystem::path& home_root);
std::filesystem::path data_of(const std::filesystem::path& home_root);

}  // namespace halcyonbay::window_testing
