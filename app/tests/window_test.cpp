// The real window: the test build of the application under Xvfb, its page driven through the
// control hook (see app/shell/test_control.hpp).

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "app_process.hpp"
#include "lib/command_signature.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::window_testing {
namespace {

using test_support::TempDir;

std::string text_of(const Reply& reply) {
  return reply.value.as_string() != nullptr ? *reply.value.as_string() : reply.value.dump();
}

// What the page's console reported as an error, or a refusal by the policy. A page that logs a
// command answering that its work is not available yet reports the backend's state, not a fault
// of the page or the shell, so those lines do not count.
std::vector<std::string> console_errors(const std::string& output) {
  std::vector<std::string> errors;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    const bool reported =
        line.find("CONSOLE") != std::string::npos &&
        (line.find("ERROR") != std::string::npos || line.find("Refused") != std::string::npos);
    if (reported && line.find(lib::NOT_AVAILABLE_YET) == std::string::npos) errors.push_back(line);
    start = end + 1;
  }
  return errors;
}

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app.emplace(dir.path());
    ASSERT_TRUE(app->wait_for_page()) << app->output();
  }
  // The page's address without the fragment the page keeps its view in.
  std::string uri() {
    std::string address = text_of(app->request(R"({"op":"uri"})"));
    return address.substr(0, address.find('#'));
  }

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
  EXPECT_GE(width, 980);
  EXPECT_GE(height, 680);
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  std::set<std::uint32_t> colours;
  for (int y = 0; y < height; y += 7)
    for (int x = 0; x < width; x += 7)
      colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
  cairo_surface_destroy(image);
  EXPECT_GT(colours.size(), 2u) << "a blank or one-coloured window";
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

  const char* rejected = R"(
    try { await window.__HALCYONBAY__.invoke(%s); return 'resolved'; }
    catch (e) { return `${typeof e}: ${e}`; })";
  auto rejection = [&](const std::string& args) {
    std::string body = rejected;
    body.replace(body.find("%s"), 2, args);
    return text_of(app->call(body));
  };
  EXPECT_EQ(rejection("'Send_paths', {}"), "string: Command Send_paths not found");
  EXPECT_EQ(rejection("'set_keep_awake', { enabled: 'true' }"),
            "string: invalid args `enabled` for command `set_keep_awake`: invalid type: string "
            "\"true\", expected a boolean");
}

TEST_F(WindowBridge, DeliversEventsToListeners) {
  Reply event = app->call(R"(
    const api = window.__HALCYONBAY__;
    const heard = new Promise((resolve) => {
      api.listen('network-status-changed', (message) => resolve(message));
    });
    await api.invoke('set_network_sharing', { enabled: false, minutes: 60 });
    const message = await heard;
    return { event: message.event, enabled: message.payload.enabled };)");
  ASSERT_TRUE(event.ok) << event.error;
  ASSERT_NE(event.value.find("event"), nullptr) << event.value.dump();
  EXPECT_EQ(event.value.find("event")->dump(), R"("network-status-changed")");
  EXPECT_EQ(event.value.find("enabled")->dump(), "false");
}

class WindowGuards : public WindowFixture {};

TEST_F(WindowGuards, RefusesInlineScriptsByPolicy) {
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
  EXPECT_EQ(text_of(Reply{true, *result.value.find("directive"), {}}).rfind("script-src", 0), 0u)
      << result.value.dump();
}

TEST_F(WindowGuards, RefusesNavigationAwayAndNewWindows) {
  std::ofstream(dir / "elsewhere.html") << "<title>elsewhere</title>";
  const std::string file_uri = "file://" + (dir / "elsewhere.html").string();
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
  ASSERT_TRUE(app->call("window.__marker = 'still here'; return null;").ok);
  std::ofstream(dir / "dropped.txt") << "dropped";
  Reply load =
      app->request(R"({"op":"load","uri":"file://)" + (dir / "dropped.txt").string() + R"("})");
  ASSERT_TRUE(load.ok) << load.error;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(uri(), "halcyonbay://app/index.html");
  EXPECT_EQ(text_of(app->call("return window.__marker ?? 'reloaded';")), "still here");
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
  std::ofstream(downloads / "activity.csv") << "older";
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
  for (int i = 0; i < 200 && !std::filesystem::exists(fresh); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(fresh)) << app->output();
  std::string content;
  for (int i = 0; i < 100 && content.empty(); ++i) {
    std::ifstream in(fresh);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (content.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(content, "jobId,status\n1,Completed\n");
  std::ifstream older(downloads / "activity.csv");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older");
  EXPECT_FALSE(std::filesystem::exists(dir / "home" / "activity.csv"));
  EXPECT_EQ(uri(), "halcyonbay://app/index.html");
}

class WindowStorage : public WindowFixture {};

TEST_F(WindowStorage, LocalStorageSurvivesARestart) {
  ASSERT_TRUE(app->call("localStorage.setItem('keelwayCourierSettings', '{\"kept\":true}');"
                        "return null;")
                  .ok);
  ASSERT_TRUE(app->request(R"({"op":"quit"})").ok);
  ASSERT_EQ(app->wait_exit(), 0) << app->output();
  app.reset();
  app.emplace(dir.path());
  ASSERT_TRUE(app->wait_for_page()) << app->output();
  EXPECT_EQ(text_of(app->call("return localStorage.getItem('keelwayCourierSettings');")),
            R"({"kept":true})");
}

class WindowInstances : public WindowFixture {};

TEST_F(WindowInstances, ASecondStartHandsOverAndOpensNoSecondState) {
  AppProcess second(dir.path(), false);
  EXPECT_EQ(second.wait_exit(), 0) << second.output();
  // The first still answers, from its own state.
  EXPECT_EQ(text_of(app->call("return await window.__HALCYONBAY__.invoke('get_app_version', {});")),
            "0.15.1");
}

TEST_F(WindowInstances, WithoutASessionBusTheDataFolderLockRefusesTheSecond) {
  AppProcess second(dir.path(), false, "unix:path=/nonexistent/halcyonbay-no-bus");
  EXPECT_EQ(second.wait_exit(), 1) << second.output();
  EXPECT_NE(second.output().find("Halcyonbay is already running with this data folder."),
            std::string::npos)
      << second.output();
}

}  // namespace
}  // namespace halcyonbay::window_testing
