#pragma once

// One of the two computers of the two-desktop test: its home folder, X display and session bus,
// and the application running there, whose page is worked through `ui` (page-helpers.js) as a
// person would. A page script that fails, or a wait that runs out, throws `PageError`.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_process.hpp"

namespace halcyonbay::window_testing {

struct PageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An environment variable's value, or "" when it is not set.
std::string environment_value(const char* name);

// Why the two desktops cannot start here: the run did not come through with-two-desktops.sh, or
// it is outside the isolated namespace, whose only address is 10.77.0.1 (anything else is the
// machine's own network, where sharing must never turn on). "" when they can.
std::string why_desktops_cannot_start();

struct DesktopSetup {
  std::string name;       // "ana": the test's name for it, in artifacts and messages
  std::string host_name;  // the computer's name, which the application shows as its own
  std::filesystem::path root;
  std::string display;
  std::string session_bus;
  std::filesystem::path artifacts;            // screenshots and logs end up here
  std::vector<std::string> environment = {};  // further NAME=value entries for the application
};

// The desktop `name` ("ana" or "ben") as two-desktops-inside.sh prepared it (HB_E2E_HOMES and its
// HB_E2E_{NAME}_DISPLAY and _BUS), showing `host_name`, its screenshots kept in `artifacts`.
DesktopSetup prepared_desktop(const std::string& name, const std::string& host_name,
                              const std::filesystem::path& artifacts);
// The artifacts folder, HB_E2E_ARTIFACTS or else `built_in`, emptied for this run.
std::filesystem::path artifacts_folder(const std::filesystem::path& built_in);

class Desktop {
 public:
  explicit Desktop(DesktopSetup setup);

  // Starts the application and waits until its page has settled.
  void start();
  // Quits the application and waits until it has ended.
  void quit();
  bool running() const { return app_.has_value(); }

  // Runs an async function body in the page with `ui` in scope and returns its value.
  json::Value run(const std::string& body,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string text(const std::string& body);  // `run` for a body that returns text
  // Waits until `predicate` (a function body) returns something truthy, and returns that.
  json::Value until(const std::string& predicate, const std::string& what,
                    std::chrono::seconds limit);

  // Answers the file chooser the application opened (waiting for it to open) with `paths`, or
  // cancels it when `paths` is empty; returns the chooser's title.
  std::string answer_chooser(const std::vector<std::filesystem::path>& paths);

  // A screenshot named after what it shows, kept with the artifacts; the names of all desktops'
  // screenshots are numbered in the order taken and carry the chapter (the test's step) set last.
  // A dialog open then is waited for until it is fully shown; the shot is refused (PageError, and
  // no file kept) unless it stays so from the check before the shot to the check after it.
  void shot(const std::string& what);
  // The same for a shot that is to show the dialog headed `heading`: refused unless that dialog
  // is the one open and fully shown. Waits for it to finish appearing first.
  void shot_dialog(const std::string& heading, const std::string& what);
  // The window as it is, whatever it shows: for a failure.
  void shot_as_is(const std::string& what);
  static void set_chapter(std::string chapter);
  // Keeps the application's output with the artifacts.
  void keep_log() const;

  const std::string& name() const { return setup_.name; }
  const std::string& host_name() const { return setup_.host_name; }
  std::filesystem::path home() const { return home_of(setup_.root); }
  std::filesystem::path downloads() const { return downloads_of(setup_.root); }
  std::filesystem::path data() const { return data_of(setup_.root); }

 private:
  json::Value choosers();
  std::filesystem::path next_shot_path(const std::string& what) const;
  void snapshot(const std::filesystem::path& path);
  // Waits until the dialog headed `heading` is open and has finished appearing.
  void wait_dialog_shown(const std::string& heading);
  void checked_shot(const std::string& what, const std::string& heading);

  DesktopSetup setup_;
  std::optional<AppProcess> app_;
  std::string log_;  // output of earlier runs of the application
};

}  // namespace halcyonbay::window_testing
