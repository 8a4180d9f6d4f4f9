/*
 * Starts the application under test in a private home folder and talks to it over a socket pair.
 * The constructor prepares folders, environment and descriptors and spawns the process; request
 * sends a numbered line and waits for the matching answer, and call builds on it to run a script
 * in the page and unpack its value. Because requests share pending_ and last_request_, they are
 * made one at a time. wait_for_page polls through call and should come before work on the page,
 * and wait_exit collects the exit status, which the destructor relies on to shut the process down.
 */
#include "app_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "json/writer.hpp"

extern char** environ;

namespace halcyonbay::window_testing {
namespace {

// The number the child finds its end of the socket pair under: the first one past the standard
// streams, which start_test_control refuses.
constexpr int kControlFd = 3;

// Every call's body runs inside a function whose value the page turns into JSON text, which always
// crosses from the page to the test: a value the web view cannot pass back as it is (an element, a
// function) would otherwise fail the call with no more than "Unsupported result type". A value that
// is not plain data is named instead, so that the failure says what the script returned.
constexpr std::string_view kCallHead = "const value = await (async () => {\n";
// The line break at the start lets a body end in a // comment. strange walks the value and names
// the first part JSON would not keep: {a: [1, NaN]} gives "value.a.1: NaN". `seen` holds only the
// objects on the current path, so one object used twice side by side is not taken for a cycle. A
// body that returns nothing yields null.
constexpr std::string_view kCallTail = R"(
})();
const describe = (item) => {
  if (typeof item === 'function') return `a function ${item.name || '(anonymous)'}`;
  if (typeof item !== 'object') return `${typeof item} ${String(item)}`;
  const kind = Object.prototype.toString.call(item).slice(8, -1);
  return item instanceof Element ? `${kind} ${item.outerHTML.slice(0, 160)}` : `an object ${kind}`;
};
const seen = new Set();
// The first part of `item` that JSON would lose or change, named, or null.
const strange = (item, path) => {
  if (item === null || item === undefined || typeof item === 'string' || typeof item === 'boolean')
    return null;
  if (typeof item === 'number') return Number.isFinite(item) ? null : `${path}: ${item}`;
  const plain = typeof item === 'object' &&
    (Array.isArray(item) || [Object.prototype, null].includes(Object.getPrototypeOf(item)));
  if (!plain) return `${path}: ${describe(item)}`;
  if (seen.has(item)) return `${path}: a cycle`;
  seen.add(item);
  for (const [key, part] of Object.entries(item)) {
    const found = strange(part, `${path}.${key}`);
    if (found) return found;
  }
  seen.delete(item);
  return null;
};
const problem = strange(value, 'value');
return JSON.stringify(problem ? { unsupported: problem } : { value: value ?? null });)";

// Keeps the equals sign, so that "HOME=" does not match an entry such as "HOMEPAGE=x". The entry
// must contain one: without it npos + 1 wraps to 0, and the empty key would match everything.
std::string key_of(const std::string& entry) {
  return entry.substr(0, entry.find('=') + 1);
}

std::vector<std::string> environment_for(const std::filesystem::path& root,
                                         const AppOptions& options) {
  std::vector<std::string> set{
      "HOME=" + home_of(root).string(),
      "XDG_DATA_HOME=" + (root / "data").string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "XDG_CACHE_HOME=" + (root / "cache").string(),
      // GTK and WebKit keep caches for the process's life; their leaks are not ours to report.
      "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
      "NO_AT_BRIDGE=1",
  };
  const char* test_display = std::getenv("HB_TEST_DISPLAY");
  if (options.display)
    set.push_back("DISPLAY=" + *options.display);
  else if (test_display != nullptr)
    set.push_back(std::string("DISPLAY=") + test_display);
  if (options.control) set.push_back("HB_TEST_CONTROL_FD=" + std::to_string(kControlFd));
  if (options.session_bus) set.push_back("DBUS_SESSION_BUS_ADDRESS=" + *options.session_bus);
  // Added last, so that a test's own entries win over the ones set above.
  set.insert(set.end(), options.environment.begin(), options.environment.end());

  // These two are dropped even when nothing replaces them; otherwise the application could open on
  // the tester's own display or take up a control descriptor meant for another process.
  std::vector<std::string> dropped{"DISPLAY=", "HB_TEST_CONTROL_FD="};
  for (const auto& entry : set)
    dropped.push_back(key_of(entry));
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const bool replaced = std::any_of(dropped.begin(), dropped.end(), [&](const std::string& key) {
      return text.rfind(key, 0) == 0;
    });
    if (!replaced) env.push_back(text);
  }
  // A later entry of the same name wins over an earlier one.
  for (auto entry = set.rbegin(); entry != set.rend(); ++entry) {
    // Walking backwards meets the winner first: with HOME=/a and later HOME=/b in `set`, /b is
    // kept and /a then finds its key taken.
    const std::string key = key_of(*entry);
    if (std::none_of(env.begin(), env.end(),
                     [&](const std::string& kept) { return kept.rfind(key, 0) == 0; }))
      env.push_back(*entry);
  }
  return env;
}

}  // namespace

std::filesystem::path home_of(const std::filesystem::path& root) {
  return root / "home";
}
std::filesystem::path downloads_of(const std::filesystem::path& root) {
  return home_of(root) / "Downloads";
}
// Lies below the XDG_DATA_HOME that environment_for sets, so the two have to change together.
std::filesystem::path data_of(const std::filesystem::path& root) {
  return root / "data" / "org.halcyonbay.Halcyonbay";
}

AppProcess::AppProcess(const std::filesystem::path& root, bool control,
                       std::optional<std::string> session_bus)
    : AppProcess(root, AppOptions{control, std::move(session_bus), {}, {}, {}}) {}

AppProcess::AppProcess(const std::filesystem::path& root, const AppOptions& options) {
  const bool control = options.control;
  std::filesystem::create_directories(downloads_of(root));
  // Has to be in place before the start: user-dirs.dirs in XDG_CONFIG_HOME is where GLib looks up
  // the Downloads folder, and $HOME in it stands for the private home.
  std::filesystem::create_directories(root / "config");
  {
    std::ofstream dirs(root / "config" / "user-dirs.dirs");
    dirs << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  }
  // Counts across all instances in this test process, so that a second start in the same root
  // keeps the first one's log.
  static int serial = 0;
  output_path_ = root / ("app-output-" + std::to_string(++serial) + ".log");

  int pair[2] = {-1, -1};
  // Close-on-exec keeps both ends out of other children; the duplicate made for the child below
  // does not carry the flag.
  if (control && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw std::runtime_error("socketpair failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Must follow the opening of descriptor 1, so that standard error goes to the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (control) posix_spawn_file_actions_adddup2(&actions, pair[1], kControlFd);

  const auto env = environment_for(root, options);
  // The pointers refer to the strings in `env`, and those in argv to `args`, so neither vector may
  // change before the spawn.
  std::vector<char*> envp;
  for (const auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // With a host name of its own, unshare and the shell each replace themselves (exec), so the
  // process started is the application itself.
  std::vector<std::string> args{HB_APP_BINARY};
  // The "sh" after the script fills $0, which makes the host name $1 and the application $2.
  if (options.host_name)
    args = {
        "unshare",          "--uts",      "/bin/sh", "-c", R"(hostname "$1" && exec "$2")", "sh",
        *options.host_name, HB_APP_BINARY};
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned =
      ::posix_spawnp(&pid_, argv.front(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // With our copy of the child's end closed, reading reports the end of the stream once the
  // application is gone, instead of waiting for the time-out.
  if (control) {
    ::close(pair[1]);
    control_ = pair[0];
  }
  if (spawned != 0) throw std::runtime_error("could not start the application");
}

AppProcess::~AppProcess() {
  if (!status_ && pid_ > 0) {
    // Asks politely first and kills only if the process is still there after ten more seconds. The
    // answer does not matter, as wait_exit shows the outcome.
    if (control_ >= 0) (void)request(R"({"op":"quit"})", std::chrono::seconds(5));
    if (!wait_exit(std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      (void)wait_exit(std::chrono::seconds(10));
    }
  }
  if (control_ >= 0) ::close(control_);
}

Reply AppProcess::request(const std::string& json_line, std::chrono::milliseconds timeout) {
  Reply reply;
  // Numbered, so that the answer to an earlier request given up on is passed over.
  const std::uint64_t id = ++last_request_;
  // The id goes in behind the opening brace, so `json_line` must be an object with at least one
  // member and no line break: {"op":"uri"} is sent as {"id":1,"op":"uri"}.
  const std::string out = "{\"id\":" + std::to_string(id) + "," + json_line.substr(1) + "\n";
  if (::send(control_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
    reply.error = "the application is not listening";
    return reply;
  }
  // One deadline covers the whole wait, so late answers that are passed over do not extend it.
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (pending_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd fd{control_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        reply.error = "no answer in time";
        return reply;
      }
      char buffer[4096];
      const ssize_t n = ::read(control_, buffer, sizeof buffer);
      if (n <= 0) {
        reply.error = "the application closed its control channel";
        return reply;
      }
      // Outlives a time-out: an answer that was half read is completed by the next request, which
      // then passes it over by its id.
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    const auto newline = pending_.find('\n');
    auto parsed = json::Value::parse(pending_.substr(0, newline));
    pending_.erase(0, newline + 1);
    if (!parsed) {
      reply.error = parsed.error().message;
      return reply;
    }
    const json::Value* answered = parsed->find("id");
    // Only a different id is passed over. An answer without one is accepted, since a request that
    // could not be parsed is answered that way.
    if (answered != nullptr && answered->as_u64() != nullptr && *answered->as_u64() != id)
      continue;  // late
    const json::Value* ok = parsed->find("ok");
    reply.ok = ok != nullptr && ok->as_bool() != nullptr && *ok->as_bool();
    if (const json::Value* value = parsed->find("value")) reply.value = *value;
    if (const json::Value* error = parsed->find("error"); error && error->as_string())
      reply.error = *error->as_string();
    return reply;
  }
}

Reply AppProcess::call(const std::string& body, std::chrono::milliseconds timeout) {
  std::string line = R"({"op":"call","body":)";
  json::append_string(line, std::string(kCallHead) + body + std::string(kCallTail));
  line += "}";
  Reply reply = request(line, timeout);
  // The web view's own word when it has no value to hand over; the value here is always text.
  if (!reply.ok && reply.error == "Unsupported result type")
    reply.error +=
        " for a script whose value was JSON text: the web view lost its answer (did "
        "its web process end? see the application's output)";
  if (!reply.ok) return reply;
  // The page answered with JSON text: the value, or what the script returned instead.
  std::optional<json::Value> crossed;
  // The value is JSON inside a JSON string: for "return 2 + 3;" the text is {"value":5}, and
  // parsing it once more gives 5.
  if (const std::string* text = reply.value.as_string()) {
    if (auto parsed = json::Value::parse(*text)) crossed = std::move(parsed).value();
  }
  const json::Value* value = crossed ? crossed->find("value") : nullptr;
  const json::Value* unsupported = crossed ? crossed->find("unsupported") : nullptr;
  // Tests that the member is there, not what it holds, so a script returning null still succeeds.
  if (value != nullptr) {
    reply.value = *value;
  } else {
    reply.ok = false;
    reply.error = unsupported != nullptr && unsupported->as_string() != nullptr
                      ? "the script returned " + *unsupported->as_string() +
                            ", which is not plain data and cannot be passed back"
                      : "the page answered " + reply.value.dump() + " instead of JSON text";
    reply.value = json::Value();
  }
  return reply;
}

// Failed calls are expected while the page loads and are simply tried again. The limit is checked
// between calls, so one begun just before 60 seconds can still run for its own 30.
bool AppProcess::wait_for_page() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (wait_exit(std::chrono::milliseconds(0))) return false;  // it ended, or never started
    Reply ready = call(
        "return document.readyState === 'complete' && typeof window.__HALCYONBAY__ === 'object';");
    if (ready.ok && ready.value.as_bool() != nullptr && *ready.value.as_bool()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds timeout) {
  // waitpid reports an ended child only once, so the status is remembered for later calls.
  if (status_) return status_;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {  // looks at least once, so that no time at all asks whether it has ended yet
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An end by signal is given as 128 plus its number, as shells do: SIGKILL, 9, becomes 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Reads the log afresh on each call, so it also works while the application runs; a log that
// cannot be opened gives empty text.
std::string AppProcess::output() const {
  std::ifstream in(output_path_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace halcyonbay::window_testing
