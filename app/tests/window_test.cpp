// The real window: the test build of the application under Xvfb, its page driven through the
// control hook (see app/shell/test_control.hpp).

#include <cairo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "app_process.hpp"
#include "common/format.hpp"
#include "json/writer.hpp"
#include "ledger/location.hpp"
#include "ledger/records.hpp"
#include "models/codec/codec.hpp"
#include "state/persisted_state.hpp"
#include "support/file_manager_calls.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::window_testing {
namespace {

using test_support::TempDir;

// A string value comes back without its JSON quotes; other values come back as their JSON text, so
// null reads "null" and false reads "false". Only the value is read: a caller that cares whether
// the call succeeded must check ok itself.
std::string text_of(const Reply& reply) {
  return reply.value.as_string() != nullptr ? *reply.value.as_string() : reply.value.dump();
}

// What the page's console reported as an error, or a refusal by the policy.
std::vector<std::string> console_errors(const std::string& output) {
  // Walks the output one line at a time, with start on the first character of the current line and
  // end on its newline.
  std::vector<std::string> errors;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    // The last line may have no newline yet; its end is then the end of the output, and start
    // lands one past it, which ends the loop.
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    // A line counts only if it carries CONSOLE together with ERROR or Refused, so an error the
    // application logs for itself is not put down to the page.
    const bool reported =
        line.find("CONSOLE") != std::string::npos &&
        (line.find("ERROR") != std::string::npos || line.find("Refused") != std::string::npos);
    if (reported) errors.push_back(line);
    start = end + 1;
  }
  return errors;
}

// GoogleTest builds a new fixture object for each test, so each one starts its own application on
// its own empty folder. The groups below derive from it mainly to give their tests a suite name,
// since TEST_F takes that from the class.
class WindowFixture : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies may use app without
  // checking that it holds a process or that its page is loaded.
  void SetUp() override {
    app.emplace(dir.path());
    ASSERT_TRUE(app->wait_for_page()) << app->output();
  }
  // The page's address without the fragment the page keeps its view in.
  std::string uri() {
    std::string address = text_of(app->request(R"({"op":"uri"})"));
    // Without a '#', find gives npos and substr then returns the whole address, so both forms
    // compare equal to the bare page address.
    return address.substr(0, address.find('#'));
  }

  // The order of these two members matters: members are destroyed in reverse, so the process
  // object goes before the folder it was started on. The process is optional because it can start
  // only in SetUp, and because a test may replace it to act out a restart.
  TempDir dir{"window"};
  std::optional<AppProcess> app;
};

class WindowPage : public WindowFixture {};

TEST_F(WindowPage, LoadsFromTheSchemeWithoutConsoleOrPolicyErrors) {
  EXPECT_EQ(uri(), "halcyonbay://app/index.html");
  EXPECT_EQ(text_of(app->call("return document.title;")), "Halcyonbay");
  // Whatever the page does at start-up has had its time.
  Reply ran = app->call("await new Promise((r) => setTimeout(r, 1500)); return null;");
  EXPECT_TRUE(ran.ok) << ran.error;
  EXPECT_TRUE(console_errors(app->output()).empty()) << app->output();
}

TEST_F(WindowPage, TakesAScreenshotThatIsNotBlank) {
  const auto png = dir / "shot.png";
  Reply shot = app->request(R"({"op":"snapshot","path":")" + png.string() + R"("})");
  ASSERT_TRUE(shot.ok) << shot.error;
  // Kept for a person to look at when asked.
  if (const char* keep = std::getenv("HB_WINDOW_SCREENSHOT"))
    std::filesystem::copy_file(png, keep, std::filesystem::copy_options::overwrite_existing);
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  // The lower bounds are the smallest window size the layout test uses. They are not exact sizes,
  // as the window may open larger and a scaled display gives more pixels per page unit.
  EXPECT_GE(width, 980);
  EXPECT_GE(height, 680);
  // Cairo asks for a flush before the pixel memory is read directly, so that pending drawing has
  // reached it.
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  // Rows can be padded in memory, so a pixel is found at y * stride + x * 4, with four bytes to a
  // pixel, and not from the width alone.
  const int stride = cairo_image_surface_get_stride(image);
  // Every seventh pixel of every seventh row is enough to tell a drawn page from an empty one: at
  // 980 by 680 that is 140 by 98, or 13720 samples.
  std::set<std::uint32_t> colours;
  for (int y = 0; y < height; y += 7)
    for (int x = 0; x < width; x += 7)
      colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
  cairo_surface_destroy(image);
  // At least three different pixel values are needed, so a window with a plain background and one
  // other flat colour fails as well.
  EXPECT_GT(colours.size(), 2u) << "a blank or one-coloured window";
}

// The test's own channel into the page: a value that is not plain data is named rather than lost,
// and an answer that comes after the test gave up on it is never taken for the next one's.
class WindowControl : public WindowFixture {};

TEST_F(WindowControl, ACallSaysWhatItReturnedWhenItIsNotPlainData) {
  // Each body returns something JSON cannot carry: a DOM element, a function inside a list, and an
  // infinite number. The expected sentence gives the path to the culprit, so value.rows.1 is the
  // second item of rows.
  struct Case {
    const char* body;
    const char* error;
  };
  for (const Case& c : {
           Case{"return document.querySelector('title');",
                "the script returned value: HTMLTitleElement <title>Halcyonbay</title>, which is "
                "not plain data and cannot be passed back"},
           Case{"return { rows: [1, () => 2] };",
                "the script returned value.rows.1: a function (anonymous), which is not plain "
                "data and cannot be passed back"},
           Case{"return { left: 1 / 0 };",
                "the script returned value.left: Infinity, which is not plain data and cannot be "
                "passed back"},
       }) {
    Reply reply = app->call(c.body);
    EXPECT_FALSE(reply.ok) << c.body;
    EXPECT_EQ(reply.error, c.error);
  }
  // The other side of the rule: an undefined property is left out, as JSON.stringify does, while a
  // null inside a list keeps its place.
  Reply plain = app->call("return { text: 'a', list: [1, null, true], none: undefined };");
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(plain.value.dump(), R"({"text":"a","list":[1,null,true]})");
  // The body has no return, so its result is undefined. At the top level that is a success with
  // the value null, not an error.
  Reply nothing = app->call("document.title;");
  ASSERT_TRUE(nothing.ok) << nothing.error;
  EXPECT_EQ(nothing.value.dump(), "null");
  // An exception in the page makes the call fail with its message somewhere in the error; only
  // that part is compared, as the engine may add text around it.
  Reply thrown = app->call("throw new Error('the page refused');");
  EXPECT_FALSE(thrown.ok);
  EXPECT_NE(thrown.error.find("the page refused"), std::string::npos) << thrown.error;
}

TEST_F(WindowControl, ALateAnswerIsNotTakenForTheNextOne) {
  // The test gives up after 10 ms, but the script goes on in the page and answers after about a
  // second.
  Reply late = app->call("await new Promise((r) => setTimeout(r, 1000)); return 'late';",
                         std::chrono::milliseconds(10));
  EXPECT_EQ(late.error, "no answer in time");
  // This script takes 1500 ms so that the late answer, due about 990 ms into the wait, arrives
  // while this call is still pending. Matching answers to calls by arrival alone would return
  // 'late' here.
  Reply next = app->call("await new Promise((r) => setTimeout(r, 1500)); return 'next';");
  ASSERT_TRUE(next.ok) << next.error;
  EXPECT_EQ(text_of(next), "next");
}

class WindowBridge : public WindowFixture {};

TEST_F(WindowBridge, InvokesCommandsAndRejectsWithTheSentence) {
  EXPECT_EQ(text_of(app->call("return await window.__HALCYONBAY__.invoke('get_app_version', {});")),
            "0.15.1");
  Reply status = app->call(
      "return await window.__HALCYONBAY__.invoke('set_network_sharing', "
      "{ enabled: false, minutes: 60 });");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value.find("enabled")->dump(), "false");

  // The page code turns a rejection into "type: text". With a rejected string the type reads
  // string, whereas an Error object would read object; a promise that resolves gives 'resolved'
  // and so fails the comparison.
  const char* rejected = R"(
    try { await window.__HALCYONBAY__.invoke(%s); return 'resolved'; }
    catch (e) { return `${typeof e}: ${e}`; })";
  // Puts the arguments of invoke, written as JavaScript source, in place of the two characters %s.
  auto rejection = [&](const std::string& args) {
    std::string body = rejected;
    body.replace(body.find("%s"), 2, args);
    return text_of(app->call(body));
  };
  // The command send_paths exists, so the capital letter alone makes this one unknown: command
  // names are matched exactly.
  EXPECT_EQ(rejection("'Send_paths', {}"), "string: Command Send_paths not found");
  // The string 'true' is not converted to a boolean; the sentence names the argument, the command
  // and the type that was found.
  EXPECT_EQ(rejection("'set_keep_awake', { enabled: 'true' }"),
            "string: invalid args `enabled` for command `set_keep_awake`: invalid type: string "
            "\"true\", expected a boolean");
}

TEST_F(WindowBridge, DeliversEventsToListeners) {
  // The listener is registered before the command that raises the event, so the event cannot slip
  // by between the two. The script then waits for the message itself, and without an event the
  // call brings no answer.
  Reply event = app->call(R"(
    const api = window.__HALCYONBAY__;
    const heard = new Promise((resolve) => {
      api.listen('network-status-changed', (message) => resolve(message));
    });
    await api.invoke('set_network_sharing', { enabled: false, minutes: 60 });
    const message = await heard;
    return { event: message.event, enabled: message.payload.enabled };)");
  ASSERT_TRUE(event.ok) << event.error;
  // find gives a null pointer for a missing key, so this is checked before the result is
  // dereferenced below.
  ASSERT_NE(event.value.find("event"), nullptr) << event.value.dump();
  EXPECT_EQ(event.value.find("event")->dump(), R"("network-status-changed")");
  EXPECT_EQ(event.value.find("enabled")->dump(), "false");
}

class WindowGuards : public WindowFixture {};

TEST_F(WindowGuards, RefusesInlineScriptsByPolicy) {
  // The violation listener is in place before the script is added. An inline script that was
  // allowed would run during appendChild, so the flag can be read straight after it; the
  // three-second timer makes a missing report a readable answer instead of a hanging call.
  Reply result = app->call(R"(
    const violation = new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective));
      setTimeout(() => resolve('no violation reported'), 3000);
    });
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(script);
    return { ran: window.__inlineRan === true, directive: await violation };)");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.value.find("ran")->dump(), "false");
  // rfind with position 0 tests for a prefix, so both script-src and the narrower script-src-elem
  // are accepted. The value is wrapped in a Reply only so that text_of can take off its quotes.
  EXPECT_EQ(text_of(Reply{true, *result.value.find("directive"), {}}).rfind("script-src", 0), 0u)
      << result.value.dump();
}

TEST_F(WindowGuards, RefusesNavigationAwayAndNewWindows) {
  // The target is a real, readable page, so if the window stays where it is, that is not because
  // the file could not be loaded.
  std::ofstream(dir / "elsewhere.html") << "<title>elsewhere</title>";
  const std::string file_uri = "file://" + (dir / "elsewhere.html").string();
  // Both ways out are tried in one script: window.open has to return null, and the assignment to
  // location has to leave the page alone. The second of waiting gives a navigation time to happen,
  // and would lose this script's answer if it did.
  Reply tried = app->call(R"(
    const opened = window.open('https://example.invalid/', '_blank');
    window.location.href = ')" +
                          file_uri + R"(';
    await new Promise((r) => setTimeout(r, 1000));
    return { opened: opened === null };)");
  ASSERT_TRUE(tried.ok) << tried.error;
  EXPECT_EQ(tried.value.dump(), R"({"opened":true})");
  EXPECT_EQ(uri(), "halcyonbay://app/index.html");
  EXPECT_EQ(text_of(app->call("return document.title;")), "Halcyonbay");
}

// A file dropped on the view asks it to load the file's address; the page must stay, and its own
// drop handlers still see the drop.
TEST_F(WindowGuards, ADroppedFileLeavesThePageInPlace) {
  // A property on window is lost when the page loads again, even at the same address, so it tells
  // a page that stayed from one that was reloaded. The address alone could not.
  ASSERT_TRUE(app->call("window.__marker = 'still here'; return null;").ok);
  std::ofstream(dir / "dropped.txt") << "dropped";
  Reply load =
      app->request(R"({"op":"load","uri":"file://)" + (dir / "dropped.txt").string() + R"("})");
  ASSERT_TRUE(load.ok) << load.error;
  // The refusal sends no signal to wait for, so the load gets a fixed time to do harm before the
  // page is looked at.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(uri(), "halcyonbay://app/index.html");
  EXPECT_EQ(text_of(app->call("return window.__marker ?? 'reloaded';")), "still here");
  // dispatchEvent runs the listeners before it returns, so the flag is already set when the script
  // reads it.
  Reply dom_drop = app->call(R"(
    let seen = false;
    document.addEventListener('drop', () => { seen = true; }, { once: true });
    document.body.dispatchEvent(new DragEvent('drop', { bubbles: true }));
    return seen;)");
  EXPECT_EQ(dom_drop.value.dump(), "true");
}

class WindowDownloads : public WindowFixture {};

TEST_F(WindowDownloads, LandInDownloadsWithoutReplacing) {
  const auto downloads = downloads_of(dir.path());
  // A file with the wanted name is there first, so the download has to pick another name, and its
  // old content shows later whether it was overwritten.
  std::ofstream(downloads / "activity.csv") << "older";
  // The suggested name tries to climb out of the folder with '../'. The link is clicked from
  // script, which starts the download without any dialog.
  Reply started = app->call(R"(
    const blob = new Blob(['jobId,status\n1,Completed\n'], { type: 'text/csv' });
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = '../activity.csv';
    document.body.appendChild(link);
    link.click();
    link.remove();
    return null;)");
  ASSERT_TRUE(started.ok) << started.error;
  const auto fresh = downloads / "activity (1).csv";
  // The download goes on after the click has returned, so the file is polled for, up to 200 times
  // 50 ms, or ten seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(fresh); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(fresh)) << app->output();
  std::string content;
  // The file can exist before its content is written, so an empty read is tried again, for up to
  // five seconds.
  for (int i = 0; i < 100 && content.empty(); ++i) {
    std::ifstream in(fresh);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (content.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(content, "jobId,status\n1,Completed\n");
  std::ifstream older(downloads / "activity.csv");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older");
  // Here the '../' of the suggested name would show, had it been followed from the downloads
  // folder up into the home folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "home" / "activity.csv"));
  EXPECT_EQ(uri(), "halcyonbay://app/index.html");
}

class WindowStorage : public WindowFixture {};

TEST_F(WindowStorage, LocalStorageSurvivesARestart) {
  ASSERT_TRUE(app->call("localStorage.setItem('keelwayCourierSettings', '{\"kept\":true}');"
                        "return null;")
                  .ok);
  // The application is asked to quit and is not killed, and its exit is awaited before the next
  // start. A second process started while the first still runs would only hand over to it and end,
  // as the instance tests show.
  ASSERT_TRUE(app->request(R"({"op":"quit"})").ok);
  ASSERT_EQ(app->wait_exit(), 0) << app->output();
  app.reset();
  // The same folder is used again; it is what carries the stored value from one process to the
  // next.
  app.emplace(dir.path());
  ASSERT_TRUE(app->wait_for_page()) << app->output();
  EXPECT_EQ(text_of(app->call("return localStorage.getItem('keelwayCourierSettings');")),
            R"({"kept":true})");
}

class WindowInstances : public WindowFixture {};

TEST_F(WindowInstances, ASecondStartHandsOverAndOpensNoSecondState) {
  // Started on the folder the fixture's application is using. Exit code 0 marks a hand-over, in
  // contrast to the 1 of a refused start.
  AppProcess second(dir.path(), false);
  EXPECT_EQ(second.wait_exit(), 0) << second.output();
  // The first still answers, from its own state.
  EXPECT_EQ(text_of(app->call("return await window.__HALCYONBAY__.invoke('get_app_version', {});")),
            "0.15.1");
}

// The message dialog with that title once it is on screen: {"title","text","secondary"}.
std::optional<json::Value> wait_for_message(AppProcess& app, const std::string& title) {
  // The dialog appears some time after the process starts, so the hook is asked again every 50 ms
  // for up to a minute. A request that fails or brings no list counts as "not yet".
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    Reply open = app.request(R"({"op":"messages"})");
    if (open.ok && open.value.as_array() != nullptr) {
      for (const json::Value& message : *open.value.as_array())
        if (text_of(Reply{true, *message.find("title"), {}}) == title) return message;
    }
    // A process that has ended can show no dialog, so the wait stops at once. The one-millisecond
    // limit makes this a quick look and not a real wait.
    if (app.wait_exit(std::chrono::milliseconds(1))) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Closes the start-up failure's dialog as its user would; the process then ends.
::testing::AssertionResult close_message(AppProcess& app, const std::string& title) {
  std::string line = R"({"op":"respond-message","title":)";
  // append_string writes the quotes and escapes as well, so the title is added bare and only the
  // closing brace is left to append.
  json::append_string(line, title);
  Reply closed = app.request(line + "}");
  if (!closed.ok) return ::testing::AssertionFailure() << closed.error;
  return ::testing::AssertionSuccess();
}

constexpr const char* kCouldNotStart = "Halcyonbay could not start";

TEST_F(WindowInstances, WithoutASessionBusTheDataFolderLockRefusesTheSecond) {
  AppOptions options;
  // The address names a socket that does not exist. The second process cannot find the first over
  // the bus, which leaves the lock on the data folder as the only thing to stop it.
  options.session_bus = "unix:path=/nonexistent/halcyonbay-no-bus";
  AppProcess second(dir.path(), options);
  auto shown = wait_for_message(second, kCouldNotStart);
  ASSERT_TRUE(shown) << second.output();
  const std::string busy = "Halcyonbay is already running with the data folder " +
                           data_of(dir.path()).string() +
                           ". Switch to its open window, or end the other Halcyonbay process "
                           "before starting it again.";
  EXPECT_EQ(text_of(Reply{true, *shown->find("secondary"), {}}), busy);
  ASSERT_TRUE(close_message(second, kCouldNotStart));
  // A refused start ends with 1, unlike the hand-over over the bus, and its sentence goes to the
  // output as well as to the dialog.
  EXPECT_EQ(second.wait_exit(), 1) << second.output();
  EXPECT_NE(second.output().find(busy), std::string::npos) << second.output();
}

// A start-up that fails shows its sentence in a window (a user who starts the application from
// the desktop reads no standard error), naming the file it met and what to do; the restore from
// the backup is offered only where the backup is there. Closing the window ends the process.
TEST(WindowStartup, AFailedStartShowsItsSentenceInAWindowUntilClosed) {
  // A default state written by the application's own codec, so the backup in the second case is
  // one that could really be restored.
  const std::string good_state = models::codec::to_json_pretty(state::PersistedState{});
  const struct {
    const char* name;
    bool state_is_folder;
    bool backup;
    std::string expected;  // {state} and {backup} for the paths
  } cases[] = {
      {"a folder in place of the state, no backup", true, false,
       "Could not read Halcyonbay state {state}: Is a directory (os error 21). Make it a readable "
       "file again, or move it aside to start afresh without your paired devices and history."},
      {"a folder in place of the state, a backup beside it", true, true,
       "Could not read Halcyonbay state {state}: Is a directory (os error 21). Move it aside and "
       "start Halcyonbay again to restore {backup}."},
      {"a damaged state, no backup", false, false,
       "Halcyonbay state is damaged and was not overwritten: {state} (EOF while parsing an object "
       "at line 1 column 1). Move the damaged file aside before relaunching."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir{"window-start"};
    const std::filesystem::path state_path = data_of(dir.path()) / "state.json";
    const std::filesystem::path backup_path = data_of(dir.path()) / "state.json.bak";
    std::filesystem::create_directories(data_of(dir.path()));
    if (c.state_is_folder) {
      std::filesystem::create_directories(state_path);
    } else {
      std::ofstream(state_path) << "{";
    }
    if (c.backup) std::ofstream(backup_path) << good_state;
    std::string expected = c.expected;
    for (auto [key, value] : {std::pair<std::string, std::string>{"{state}", state_path.string()},
                              {"{backup}", backup_path.string()}}) {
      // Replaces each occurrence, searching from the start again each time. This ends only because
      // the paths do not contain the placeholder they replace.
      for (auto at = expected.find(key); at != std::string::npos; at = expected.find(key))
        expected.replace(at, key.size(), value);
    }

    AppProcess app(dir.path());
    auto shown = wait_for_message(app, kCouldNotStart);
    ASSERT_TRUE(shown) << app.output();
    EXPECT_EQ(text_of(Reply{true, *shown->find("text"), {}}), kCouldNotStart);
    EXPECT_EQ(text_of(Reply{true, *shown->find("secondary"), {}}), expected);
    // The window stays until its user closes it.
    EXPECT_FALSE(app.wait_exit(std::chrono::milliseconds(500)));
    // The exit code is read only after the dialog is closed, since the process stays alive for as
    // long as the dialog is open.
    ASSERT_TRUE(close_message(app, kCouldNotStart));
    EXPECT_EQ(app.wait_exit(), 1) << app.output();
    EXPECT_NE(app.output().find("Halcyonbay could not start: " + expected), std::string::npos)
        << app.output();
  }
}

// A test opens a chooser with start, which does not wait for the command, then finds it by title
// with wait_for_dialog, answers it with respond or accept, and reads the command's result with
// settled. The order matters: settled waits for the promise, which stays pending while the chooser
// is open. The promise lives in one page variable, so only one command can be followed at a time.
class WindowDialogs : public WindowFixture {
 protected:
  // The chooser with that title once it is on screen, as the control hook describes it.
  std::optional<json::Value> wait_for_dialog(const std::string& title) {
    // Polls for up to 30 seconds, as the chooser opens some time after the command was sent. An
    // empty result means that no chooser with this title appeared.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      Reply open = app->request(R"({"op":"dialogs"})");
      if (open.ok && open.value.as_array() != nullptr) {
        for (const json::Value& dialog : *open.value.as_array())
          if (text_of(Reply{true, *dialog.find("title"), {}}) == title) return dialog;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  Reply respond(const std::string& title, const std::string& response) {
    // Both strings go through append_string, so quotes or backslashes in them cannot break the
    // request line.
    std::string line = R"({"op":"respond-dialog","title":)";
    json::append_string(line, title);
    line += R"(,"response":)";
    json::append_string(line, response);
    return app->request(line + "}");
  }

  // Selects `path` in the chooser, waits until the chooser shows it selected, and accepts.
  ::testing::AssertionResult accept(const std::string& title, const std::filesystem::path& path) {
    std::string line = R"({"op":"choose-in-dialog","title":)";
    json::append_string(line, title);
    line += R"(,"paths":[)";
    json::append_string(line, path.string());
    Reply chosen = app->request(line + "]}");
    if (!chosen.ok) return ::testing::AssertionFailure() << chosen.error;
    // Builds the exact text the hook's "selected" list has when this path alone is chosen, such as
    // ["/tmp/x/Chosen"], so the comparison below also fails on an extra or a different path.
    std::string selected = "[";
    json::append_string(selected, path.string());
    selected += "]";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      auto dialog = wait_for_dialog(title);
      // The selection takes effect some time after it is requested. Accepting earlier could answer
      // the command with an empty or an old choice, so the accept waits until the chooser itself
      // reports the path.
      if (dialog && dialog->find("selected")->dump() == selected) {
        Reply answered = respond(title, "accept");
        if (answered.ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << answered.error;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionFailure() << path << " never showed as selected";
  }

  // Starts a command and keeps its promise in the page as window.__pending.
  void start(const std::string& command, const std::string& args = "{}") {
    // The script stores the promise and returns null at once. Awaiting it here would block the
    // test before it could answer the chooser. The args are JavaScript source, not JSON, so keys
    // need no quotes.
    ASSERT_TRUE(app->call("window.__pending = window.__HALCYONBAY__.invoke('" + command + "', " +
                          args + "); return null;")
                    .ok);
  }
  // The pending command's value, or its sentence prefixed with "rejected: ".
  std::string settled() {
    // The result is passed through JSON.stringify, so a cancelled chooser reads null or [] and a
    // chosen path keeps its quotes. That is why the tests compare it with to_json of the path.
    Reply reply = app->call(R"(
      try { return JSON.stringify(await window.__pending); }
      catch (e) { return `rejected: ${e}`; })");
    return text_of(reply);
  }

  std::vector<json::Value> dialogs_on_screen() {
    Reply open = app->request(R"({"op":"dialogs"})");
    return open.ok && open.value.as_array() != nullptr ? *open.value.as_array()
                                                       : std::vector<json::Value>{};
  }
};

TEST_F(WindowDialogs, AChooserOpensOnTheWindowWhileOtherCommandsKeepAnswering) {
  start("pick_source_files");
  auto dialog = wait_for_dialog("Choose files to send");
  ASSERT_TRUE(dialog) << app->output();
  // The whole description is compared at once: several files may be picked, there is no proposed
  // name, nothing is selected yet, and the chooser is modal and tied to the window.
  EXPECT_EQ(dialog->dump(), R"({"title":"Choose files to send","action":"open","multiple":true,)"
                            R"("name":null,"modal":true,"transient":true,"selected":[]})");

  // Synchronous and asynchronous commands answer while the user chooses.
  EXPECT_EQ(text_of(app->call("return await window.__HALCYONBAY__.invoke('get_app_version', {});")),
            "0.15.1");
  // An empty selection is refused with a sentence, which is enough to show that this command is
  // still handled while the chooser is open.
  EXPECT_EQ(text_of(app->call(R"(
      try { await window.__HALCYONBAY__.invoke('send_paths', { peerId: 'p', paths: [] }); }
      catch (e) { return String(e); })")),
            "The selection contains no files");

  ASSERT_TRUE(respond("Choose files to send", "cancel").ok);
  EXPECT_EQ(settled(), "[]");
  EXPECT_TRUE(dialogs_on_screen().empty());

  // The folder chooser answers null when cancelled, and the chosen folder otherwise.
  start("pick_local_destination");
  ASSERT_TRUE(wait_for_dialog("Choose a local destination"));
  ASSERT_TRUE(respond("Choose a local destination", "cancel").ok);
  EXPECT_EQ(settled(), "null");
  const auto chosen = dir / "Chosen";
  // The folder has to exist before the chooser can select it.
  std::filesystem::create_directories(chosen);
  start("pick_local_destination");
  ASSERT_TRUE(wait_for_dialog("Choose a local destination"));
  ASSERT_TRUE(accept("Choose a local destination", chosen));
  EXPECT_EQ(settled(), models::codec::to_json(chosen.string()));
}

TEST_F(WindowDialogs, TheSaveDialogProposesTheLogsNameAndTheExportLandsWhereChosen) {
  const auto logs = data_of(dir.path()) / std::string(ledger::kLedgerFolderName);
  std::filesystem::create_directories(logs);
  {
    // The file name comes from the direction and the job id, and must match the arguments of the
    // export below. The stream is closed at the end of this block, so both records are on disk
    // before the command reads them.
    std::ofstream log(logs / (ledger::ledger_id("Sent", "job-1") + ".jsonl"));
    log << models::codec::to_json(
               ledger::LedgerRecord{ledger::LedgerHeader{.job_id = "job-1",
                                                         .direction = "Sent",
                                                         .source_name = "Holiday photos",
                                                         .peer_name = "Studio",
                                                         .started_at = 1,
                                                         .planned_files = 1,
                                                         .planned_bytes = 1,
                                                         .root = std::nullopt,
                                                         .app_version = "0.15.1"}})
        << "\n"
        << models::codec::to_json(
               ledger::LedgerRecord{ledger::LedgerEntry{.path = "Holiday photos/beach.jpg",
                                                        .size = 1,
                                                        .sha256 = std::nullopt,
                                                        .outcome = "Transferred",
                                                        .local_path = std::nullopt,
                                                        .original_path = std::nullopt,
                                                        .at = 2,
                                                        .attempt = 0}})
        << "\n";
  }
  const std::string title = "Save the file-by-file transfer log";
  const std::string args = R"({ direction: 'Sent', jobId: 'job-1', format: 'csv' })";

  start("export_transfer_ledger", args);
  auto dialog = wait_for_dialog(title);
  ASSERT_TRUE(dialog) << app->output();
  EXPECT_EQ(text_of(Reply{true, *dialog->find("action"), {}}), "save");
  // The proposed name is made from the log's source name and direction: "Holiday photos" and
  // "Sent" give Holiday-photos-sent-files.csv.
  EXPECT_EQ(text_of(Reply{true, *dialog->find("name"), {}}), "Holiday-photos-sent-files.csv");
  ASSERT_TRUE(respond(title, "cancel").ok);
  EXPECT_EQ(settled(), "null");

  // This file does not exist yet; a save dialog takes a new name, and the command answers with the
  // path it was given.
  const auto target = dir / "exported.csv";
  start("export_transfer_ledger", args);
  ASSERT_TRUE(wait_for_dialog(title));
  ASSERT_TRUE(accept(title, target));
  EXPECT_EQ(settled(), models::codec::to_json(target.string()));
  std::ifstream exported(target);
  const std::string content((std::istreambuf_iterator<char>(exported)), {});
  // The file name from the log's single entry has to be in the export, so a file with nothing but
  // headings would fail.
  EXPECT_NE(content.find("beach.jpg"), std::string::npos) << content;
}

// Closing the window answers an open chooser as cancelled, so nothing keeps the process alive.
TEST_F(WindowDialogs, QuittingWithAChooserOpenEndsTheApplication) {
  // The command's promise is left pending on purpose: the exit has to come although the chooser
  // was not answered.
  start("choose_receive_folder");
  ASSERT_TRUE(wait_for_dialog("Choose where received files are saved"));
  ASSERT_TRUE(app->request(R"({"op":"quit"})").ok);
  EXPECT_EQ(app->wait_exit(), 0) << app->output();
}

// python3-dbusmock answering as the desktop's file manager on the test's private session bus.
class FakeFileManager {
 public:
  FakeFileManager() {
    GError* error = nullptr;
    // If the process cannot be started, the pointer stays null and the error is dropped;
    // wait_ready then returns false, so the test fails there and not in the constructor.
    process_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error, "/usr/bin/python3", "-m",
                                "dbusmock", "--session", "-t", HB_FILE_MANAGER_MOCK, nullptr);
    g_clear_error(&error);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  }
  ~FakeFileManager() {
    if (process_ != nullptr) {
      // The mock would run on by itself, so it is killed and then waited for before the reference
      // is released, which leaves no process behind for the next test.
      g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  // A started process is not yet a service. This asks the bus, up to 600 times with 50 ms between,
  // whether the file manager's name has an owner, since calls sent before that would not reach the
  // mock.
  bool wait_ready() {
    for (int i = 0; i < 600 && process_ != nullptr && bus_ != nullptr; ++i) {
      GVariant* owned = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.FileManager1"),
          G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      // g_variant_get writes a gboolean for "b", which is an int and wider than bool, so the
      // variable must have that type.
      gboolean has_owner = FALSE;
      if (owned != nullptr) {
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
      }
      if (has_owner) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The calls once there are `count` of them.
  std::vector<std::string> wait_for_calls(std::size_t count) {
    std::vector<std::string> seen;
    // Calls arrive some time after the command has answered. When the tries run out, what was seen
    // is returned as it is, so the caller's comparison prints the calls that did come; more than
    // count can come back too.
    for (int i = 0; i < 600; ++i) {
      seen = test_support::file_manager_calls(bus_);
      if (seen.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return seen;
  }

 private:
  GSubprocess* process_ = nullptr;
  GDBusConnection* bus_ = nullptr;
};

// Built on the dialog fixture because the source selection can only be made here through a
// chooser.
class WindowReveal : public WindowDialogs {};

// A folder is opened and a file, even one that could run, is only shown in its folder.
TEST_F(WindowReveal, LocationsAreShownByTheFileManagerAndNothingRuns) {
  FakeFileManager file_manager;
  ASSERT_TRUE(file_manager.wait_ready());

  const std::string receive =
      text_of(app->call("return await window.__HALCYONBAY__.invoke('get_receive_folder', {});"));
  // Made sure of first, so that there is a real folder to open.
  std::filesystem::create_directories(receive);
  EXPECT_EQ(app->call("return await window.__HALCYONBAY__.invoke('open_known_location', "
                      "{ kind: 'receive' });")
                .value.dump(),
            "null");

  const auto script = dir / "run-me.sh";
  const auto marker = dir / "it-ran";
  // If the script were run, it would create the marker file; the marker is the only evidence the
  // test needs.
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  // Gives the owner the right to execute, so the script really could run if something opened it
  // instead of showing it.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  start("pick_source_files");
  ASSERT_TRUE(wait_for_dialog("Choose files to send"));
  ASSERT_TRUE(accept("Choose files to send", script));
  EXPECT_EQ(settled(), "[" + models::codec::to_json(script.string()) + "]");
  // Inspected, as the page does before it shows it, the choice is the source selection.
  EXPECT_NE(app->call("return await window.__HALCYONBAY__.invoke('inspect_paths', { paths: [" +
                      models::codec::to_json(script.string()) + "] });")
                .value.dump()
                .find("\"fileCount\":1"),
            std::string::npos);
  EXPECT_EQ(app->call("return await window.__HALCYONBAY__.invoke('open_known_location', "
                      "{ kind: 'source-selection' });")
                .value.dump(),
            "null");

  // Both calls are compared in order: the receive folder is opened as a folder, while the script
  // is shown as an item in its folder.
  EXPECT_EQ(file_manager.wait_for_calls(2),
            (std::vector<std::string>{"ShowFolders " + test_support::file_uri(receive),
                                      "ShowItems " + test_support::file_uri(script)}));
  // Looked at only after both calls have been recorded, so the request for the script has already
  // been handled by then.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace halcyonbay::window_testing
