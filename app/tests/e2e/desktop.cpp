/*
 * Runs the application on one prepared desktop and works it from the test process: the page
 * through scripts, and file choosers, screenshots and quitting through JSON requests. Page work
 * goes through run(), which puts the helper script in front of the body and turns a failed reply
 * into PageError; text() and until() build on it. start() has to come before page work, and quit()
 * moves the output into log_ so that keep_log() can write the runs in order. All Desktop objects
 * share the chapter and the screenshot counter.
 */
#include "desktop.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "json/writer.hpp"
#include "network/discovery_addresses.hpp"

namespace halcyonbay::window_testing {
namespace {

using namespace std::chrono_literals;

const std::string& page_helpers() {
  static const std::string script = [] {
    std::ifstream in(std::filesystem::path(HB_E2E_SOURCE_DIR) / "page-helpers.js");
    if (!in) throw std::runtime_error("page-helpers.js is missing");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return script;
}

// Serves both in JSON requests and as a string in page scripts; a raw quote or backslash would
// break either.
std::string quoted(const std::string& text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// Each run of characters other than ASCII letters and digits becomes one hyphen, with none at
// either end: "2. Pair nearby device" gives "2-pair-nearby-device".
std::string slug(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (plain)
      out += c;
    else if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-')
    out.pop_back();
  return out;
}

}  // namespace

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// An unreadable or empty address list also counts as a refusal, so "" means at least one address
// was seen and all of them start with 10.77.0.
std::string why_desktops_cannot_start() {
  if (environment_value("HB_E2E_HOMES").empty())
    return "run through with-two-desktops.sh, which makes the namespace and sessions";
  const std::string refusing = "refusing to run outside the isolated namespace: ";
  auto addresses = network::local_addresses();
  if (!addresses) return refusing + addresses.error().message;
  if (addresses->empty()) return refusing + "no address at all";
  for (const auto& address : *addresses) {
    if (address.octets[0] != 10 || address.octets[1] != 77 || address.octets[2] != 0)
      return refusing + "the address " + address.to_string() + " belongs to a real network";
  }
  return "";
}

DesktopSetup prepared_desktop(const std::string& name, const std::string& host_name,
                              const std::filesystem::path& artifacts) {
  std::string upper;
  for (char c : name)
    upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return DesktopSetup{name,
                      host_name,
                      std::filesystem::path(environment_value("HB_E2E_HOMES")) / (name + "-app"),
                      environment_value(("HB_E2E_" + upper + "_DISPLAY").c_str()),
                      environment_value(("HB_E2E_" + upper + "_BUS").c_str()),
                      artifacts};
}

// Everything already in the folder is deleted, so HB_E2E_ARTIFACTS must not name one that holds
// anything worth keeping, and a later call would delete this run's screenshots too.
std::filesystem::path artifacts_folder(const std::filesystem::path& built_in) {
  const std::string named = environment_value("HB_E2E_ARTIFACTS");
  const std::filesystem::path folder = named.empty() ? built_in : std::filesystem::path(named);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

Desktop::Desktop(DesktopSetup setup) : setup_(std::move(setup)) {}

void Desktop::start() {
  // XDG_RUNTIME_DIR is expected to be open to its owner alone, while create_directories() leaves
  // the mode to the umask, hence the explicit 0700.
  const auto runtime = setup_.root / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  AppOptions options;
  options.session_bus = setup_.session_bus;
  options.display = setup_.display;
  options.host_name = setup_.host_name;
  options.environment = {"XDG_RUNTIME_DIR=" + runtime.string(), "GTK_USE_PORTAL=0",
                         "HALCYONBAY_LOG=info"};
  options.environment.insert(options.environment.end(), setup_.environment.begin(),
                             setup_.environment.end());
  app_.emplace(setup_.root, options);
  if (!app_->wait_for_page()) {
    // Whatever kept it from loading is in the application's last words.
    const std::string output = app_->output();
    const auto ended = app_->wait_exit(0ms);
    // Quotes at most the last 400 bytes: 1000 bytes of output are cut from position 600, and 150
    // bytes are given whole, as min() keeps the subtraction from wrapping.
    throw PageError(setup_.name + ": the page never loaded" +
                    (ended ? " (the application ended with status " + std::to_string(*ended) + ")"
                           : std::string()) +
                    "; its output ends: " +
                    output.substr(output.size() - std::min<std::size_t>(output.size(), 400)));
  }
  until("return document.documentElement.dataset.started === 'true';", "the page to start", 60s);
}

// Does nothing when no application is running, so it may be called twice. Errors are thrown only
// after the output is in log_ and app_ is empty, so nothing is lost and the desktop can be started
// again.
void Desktop::quit() {
  if (!app_) return;
  const Reply asked = app_->request(R"({"op":"quit"})", 10s);
  const auto status = app_->wait_exit(30s);
  log_ += app_->output();
  app_.reset();
  if (!asked.ok) throw PageError(setup_.name + ": could not ask to quit: " + asked.error);
  if (!status) throw PageError(setup_.name + ": the application did not end after quitting");
  if (*status != 0)
    throw PageError(setup_.name + ": the application ended with status " + std::to_string(*status));
}

json::Value Desktop::run(const std::string& body, std::chrono::milliseconds limit) {
  if (!app_) throw PageError(setup_.name + ": the application is not running");
  // The newline keeps a comment on the helpers' last line from swallowing the start of the body.
  const Reply reply = app_->call(page_helpers() + "\n" + body, limit);
  if (!reply.ok) throw PageError(setup_.name + ": " + reply.error);
  return reply.value;
}

std::string Desktop::text(const std::string& body) {
  const json::Value value = run(body);
  return value.as_string() != nullptr ? *value.as_string() : value.dump();
}

// Splits the wait into rounds of at most 20 seconds, each a script of its own: a limit of 10s fits
// in one round, one of 60s takes about three. The predicate is evaluated repeatedly, so one that
// clicks or navigates must bear being run again from its start.
json::Value Desktop::until(const std::string& predicate, const std::string& what,
                           std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    const auto slice =
        std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(20s));
    try {
      // The page's wait is 15 seconds shorter than the call's limit, so an unmet condition comes
      // back as the helper's own message rather than as a call that timed out.
      return run("return await ui.until(async () => {\n" + predicate + "\n}, " + quoted(what) +
                     ", " + std::to_string(slice.count()) + ");",
                 slice + 15s);
    } catch (const PageError& error) {
      // Another round follows only the helper's give-up message, and only before the deadline;
      // other errors go straight to the caller. The wording must match what the helper script
      // throws.
      const bool gave_up = std::string(error.what()).find("Gave up waiting") != std::string::npos;
      if (!gave_up || std::chrono::steady_clock::now() >= end) throw;
    }
  }
}

// The file choosers on screen, through the test hook: [{"title", "selected": [paths]}, ...].
json::Value Desktop::choosers() {
  const Reply reply = app_->request(R"({"op":"dialogs"})");
  if (!reply.ok)
    throw PageError(setup_.name + ": could not list the file choosers: " + reply.error);
  return reply.value;
}

// Each step is confirmed by listing the choosers again: one is open, the selection shows, the
// chooser is gone. Accepting before the selection shows could hand the application something other
// than the paths.
std::string Desktop::answer_chooser(const std::vector<std::filesystem::path>& paths) {
  if (!app_) throw PageError(setup_.name + ": the application is not running");
  auto wait = [this](const std::function<bool(const json::Value&)>& done, const std::string& what) {
    const auto end = std::chrono::steady_clock::now() + 15s;
    for (;;) {
      const json::Value shown = choosers();
      if (done(shown)) return shown;
      if (std::chrono::steady_clock::now() >= end)
        throw PageError(setup_.name + ": the file chooser: gave up waiting for " + what + " " +
                        shown.dump());
      std::this_thread::sleep_for(50ms);
    }
  };
  static const json::Value::Array none;
  const auto listed = [](const json::Value& shown) -> const json::Value::Array& {
    return shown.as_array() != nullptr ? *shown.as_array() : none;
  };
  const json::Value open =
      wait([&](const json::Value& shown) { return !listed(shown).empty(); }, "a chooser to open");
  // The last chooser listed is the one answered, and its title identifies it from here on. The
  // pointer reaches into open, which must therefore outlive it.
  const json::Value* title_value = listed(open).back().find("title");
  const std::string title = title_value != nullptr && title_value->as_string() != nullptr
                                ? *title_value->as_string()
                                : "";
  const auto chooser_titled = [&](const json::Value& shown) -> const json::Value* {
    for (const json::Value& chooser : listed(shown)) {
      const json::Value* named = chooser.find("title");
      if (named != nullptr && named->as_string() != nullptr && *named->as_string() == title)
        return &chooser;
    }
    return nullptr;
  };

  auto send = [&](const std::string& line) {
    const Reply reply = app_->request(line);
    if (!reply.ok) throw PageError(setup_.name + ": the file chooser: " + reply.error);
  };
  if (!paths.empty()) {
    std::vector<std::string> wanted;
    std::string list;
    for (const auto& path : paths) {
      wanted.push_back(path.string());
      list += (list.empty() ? "" : ",") + quoted(path.string());
    }
    std::sort(wanted.begin(), wanted.end());
    send(R"({"op":"choose-in-dialog","title":)" + quoted(title) + R"(,"paths":[)" + list + "]}");
    // The chooser loads the folder in the background before it shows the choice.
    wait(
        [&](const json::Value& shown) {
          const json::Value* chooser = chooser_titled(shown);
          const json::Value* selected = chooser != nullptr ? chooser->find("selected") : nullptr;
          if (selected == nullptr || selected->as_array() == nullptr) return false;
          std::vector<std::string> now;
          for (const json::Value& item : *selected->as_array())
            if (item.as_string() != nullptr) now.push_back(*item.as_string());
          // With both sides sorted, the order in which the chooser reports the files does not
          // matter, but a missing, extra or repeated path does.
          std::sort(now.begin(), now.end());
          return now == wanted;
        },
        "the chooser to show the choice");
  }
  send(R"({"op":"respond-dialog","title":)" + quoted(title) + R"(,"response":")" +
       (paths.empty() ? "cancel" : "accept") + R"("})");
  wait([&](const json::Value& shown) { return chooser_titled(shown) == nullptr; },
       "the chooser to close");
  return title;
}

namespace {
// Shared by all desktops so that the numbers run on across them. No lock guards either variable,
// so chapters and screenshots belong on one thread.
std::string chapter_now;
int shots_taken = 0;
}  // namespace

void Desktop::set_chapter(std::string chapter) {
  chapter_now = std::move(chapter);
}

// Each call uses up a number, even if the shot is then refused, so gaps can appear. On "ana", the
// third call with chapter "Pairing" and "device found" gives 03-pairing-device-found-ana.png.
std::filesystem::path Desktop::next_shot_path(const std::string& what) const {
  std::filesystem::create_directories(setup_.artifacts);
  char number[8];
  std::snprintf(number, sizeof number, "%02d", ++shots_taken);
  return setup_.artifacts /
         (std::string(number) + "-" + slug(chapter_now + " " + what) + "-" + setup_.name + ".png");
}

void Desktop::snapshot(const std::filesystem::path& path) {
  const Reply taken = app_->request(R"({"op":"snapshot","path":)" + quoted(path.string()) + "}");
  if (!taken.ok) throw PageError(setup_.name + ": no screenshot: " + taken.error);
}

void Desktop::wait_dialog_shown(const std::string& heading) {
  until("const wanted = " + quoted(heading) + R"(;
      const view = ui.dialogView();
      return view.heading === wanted && !view.unshown;)",
        "the dialog \"" + heading + "\" to be fully shown", 60s);
}

// The page is read just before the shot and again just after it: the dialog open in both (the one
// `heading` names, if it names one) must be fully shown, and nothing in its layer may have started
// to move in between, or the shot may hold a dialog that is not all there.
void Desktop::checked_shot(const std::string& what, const std::string& heading) {
  const auto path = next_shot_path(what);
  if (!app_) throw PageError(setup_.name + ": no screenshot: the application is not running");
  // An empty heading is false in the script and skips the heading check, so a window without a
  // dialog passes too. An animation that starts between the two reads changes the count and with
  // it the text.
  const std::string look = "const wanted = " + quoted(heading) + R"(;
      const view = ui.dialogView();
      if (wanted && view.heading !== wanted)
        return `refused: the dialog "${wanted}" is not open` + (view.heading ? ` ("${view.heading}" is)` : '');
      if (view.heading && view.unshown)
        return `refused: the dialog "${view.heading}" is not fully shown: ${view.unshown}`;
      return `shown: "${view.heading}" after ${view.motion} animations`;)";
  const std::string before = text(look);
  std::string after;
  if (!before.starts_with("refused")) {
    snapshot(path);
    after = text(look);
  }
  // Going from "after 2 animations" to "after 3 animations" is enough to delete the shot. If the
  // first read refused, no file was written and remove() finds nothing.
  if (before.starts_with("refused") || after != before) {
    std::filesystem::remove(path);
    const std::string why =
        before.starts_with("refused: ")
            ? before.substr(9)
            : "the dialog changed while it was taken: before it " + before + ", after it " + after;
    throw PageError(setup_.name + ": no screenshot of \"" + what + "\": " + why);
  }
}

// A dialog that opens just after this wait is still caught by checked_shot().
void Desktop::shot(const std::string& what) {
  until("const view = ui.dialogView(); return !view.heading || !view.unshown;",
        "the open dialog to be fully shown", 60s);
  checked_shot(what, "");
}

void Desktop::shot_dialog(const std::string& heading, const std::string& what) {
  wait_dialog_shown(heading);
  checked_shot(what, heading);
}

void Desktop::shot_as_is(const std::string& what) {
  const auto path = next_shot_path(what);
  if (app_) snapshot(path);
}

// Output of runs ended by quit() comes first, then that of the current one. Calling this again
// rewrites the file instead of repeating the output.
void Desktop::keep_log() const {
  std::filesystem::create_directories(setup_.artifacts);
  std::ofstream out(setup_.artifacts / (setup_.name + "-app.log"), std::ios::trunc);
  out << log_;
  if (app_) out << app_->output();
}

}  // namespace halcyonbay::window_testing
