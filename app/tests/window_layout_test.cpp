// Every view of the real window at its smallest and its first size: the page's own layout check
// (ui/tests/support/layout-check.js) holds in WebKit too, and a screenshot of each view is kept in
// window-artifacts/ of the build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app_process.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::window_testing {
namespace {

using test_support::TempDir;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A module of the page's tests as a script: its functions without their `export`.
std::string script_of(const std::string& name) {
  std::string source = read_file(std::filesystem::path(HB_UI_SOURCE_DIR) / "tests/support" / name);
  for (auto at = source.find("export "); at != std::string::npos; at = source.find("export ", at))
    source.erase(at, 7);
  return source;
}

// Polls the page until the body's answer is true, however long the machine takes, unless the
// application ends meanwhile.
::testing::AssertionResult wait_until(AppProcess& app, const std::string& body) {
  for (;;) {
    Reply ready = app.call(body);
    if (ready.ok && ready.value.as_bool() != nullptr && *ready.value.as_bool())
      return ::testing::AssertionSuccess();
    if (app.wait_exit(std::chrono::milliseconds(1)))
      return ::testing::AssertionFailure() << "the application ended: " << app.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

const std::string kStarted = "document.documentElement.dataset.started === 'true'";

TEST(WindowLayout, EveryViewKeepsItsLayoutAtTheSmallestAndTheFirstSize) {
  TempDir dir{"window-layout"};
  AppProcess app(dir.path());
  ASSERT_TRUE(app.wait_for_page()) << app.output();
  ASSERT_TRUE(wait_until(app, "return " + kStarted + ";"));

  // A long Activity list, kept in the page's own store as records of this page, then read at
  // the next start of the page.
  Reply seeded = app.call(script_of("long-history.js") + R"(
    const { activityFromHistory } = await import('/js/history.js');
    const records = longHistory(60, Math.floor(Date.now() / 1000))
      .map((record) => ({ ...activityFromHistory(record), id: `kept-${record.recordId}` }));
    localStorage.setItem('keelwayCourierActivity', JSON.stringify(records));
    return records.length;)");
  ASSERT_TRUE(seeded.ok) << seeded.error;
  ASSERT_TRUE(app.request(R"({"op":"load","uri":"halcyonbay://app/index.html"})").ok);
  ASSERT_TRUE(wait_until(app, "return " + kStarted + " && (await import('/js/state.js')).page.activityRecords.length === 60;"));

  const std::filesystem::path artifacts(HB_WINDOW_ARTIFACTS);
  std::filesystem::create_directories(artifacts);
  const std::string check = script_of("layout-check.js") + "\nreturn layoutProblems();";
  for (const auto& [width, height] : {std::pair{980, 680}, std::pair{1320, 860}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    ASSERT_TRUE(app.request(R"({"op":"resize","width":)" + std::to_string(width) +
                            R"(,"height":)" + std::to_string(height) + "}")
                    .ok);
    ASSERT_TRUE(wait_until(app, "return innerWidth === " + std::to_string(width) +
                                    " && innerHeight === " + std::to_string(height) + ";"));
    for (const std::string view :
         {"transfer", "queue", "schedule", "activity", "connections", "settings"}) {
      Reply shown = app.call(R"(
        if (')" + view + R"(' === 'settings') (await import('/js/settings.js')).openSettings();
        else (await import('/js/frame.js')).setView(')" + view + R"(');
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        return document.querySelector('.view.active').id;)");
      ASSERT_TRUE(shown.ok) << shown.error;
      if (view == "settings") {
        ASSERT_TRUE(wait_until(app, "return Boolean(document.getElementById('save-settings'));"));
      }
      Reply problems = app.call(check);
      ASSERT_TRUE(problems.ok) << problems.error;
      EXPECT_EQ(problems.value.dump(), "[]") << view << " at " << size;
      const auto shot = artifacts / ("window-" + view + "-" + size + ".png");
      Reply snapshot = app.request(R"({"op":"snapshot","path":")" + shot.string() + R"("})");
      EXPECT_TRUE(snapshot.ok) << snapshot.error;
    }
  }
}

}  // namespace
}  // namespace halcyonbay::window_testing
