// Every view of the real window at its smallest and its first size: the page's own layout check
// (ui/tests/support/layout-check.js) holds in WebKit too, and a screenshot of each view is kept in
// window-artifacts/ of the build, taken once what a user sees is drawn, and checked for it.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The rows a user sees are drawn: the view holds its list, and no Activity row on screen is
// skipped as content out of sight (content-visibility), which paints as an empty box.
const std::string kDrawn = R"(
  const view = document.querySelector('.view.active');
  const rows = [...view.querySelectorAll('.activity-row')];
  if (view.id === 'activity-view' && rows.length === 0) return false;
  const onScreen = (box) => box.bottom > 0 && box.top < innerHeight;
  return rows.every((row) => !onScreen(row.getBoundingClientRect()) ||
    row.querySelector('.row-main').checkVisibility({ contentVisibilityAuto: true }));)";

// Where the on-screen Activity rows show their transfer, in the page's pixels.
const std::string kRowTexts = R"(
  const boxes = [];
  for (const main of document.querySelectorAll('.view.active .activity-row .row-main')) {
    const box = main.getBoundingClientRect();
    if (box.top >= 0 && box.bottom <= innerHeight) boxes.push([box.left, box.top, box.width, box.height]);
  }
  return { width: innerWidth, boxes };)";

double number(const json::Value& value) {
  if (const double* d = value.as_double()) return *d;
  if (const std::uint64_t* u = value.as_u64()) return static_cast<double>(*u);
  if (const std::int64_t* i = value.as_i64()) return static_cast<double>(*i);
  return 0;
}

// How many of the screenshot's pixels in each box are dark, as text is drawn: a row skipped as out
// of sight shows only its light background.
std::vector<std::size_t> ink_in(const std::filesystem::path& png, const json::Value& layout) {
  std::vector<std::size_t> counts;
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return counts;
  }
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const double scale = width / number(*layout.find("width"));
  for (const json::Value& box : *layout.find("boxes")->as_array()) {
    const auto& at = *box.as_array();
    const auto edge = [&](std::size_t i) {
      return static_cast<int>(std::lround(number(at[i]) * scale));
    };
    std::size_t dark = 0;
    for (int y = std::max(0, edge(1)); y < std::min(height, edge(1) + edge(3)); ++y) {
      for (int x = std::max(0, edge(0)); x < std::min(width, edge(0) + edge(2)); ++x) {
        const std::uint32_t pixel =
            *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        const int red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
        if (red + green + blue < 3 * 128) ++dark;
      }
    }
    counts.push_back(dark);
  }
  cairo_surface_destroy(image);
  return counts;
}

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
        else (await import('/js/views.js')).setView(')" + view + R"(');
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        return document.querySelector('.view.active').id;)");
      ASSERT_TRUE(shown.ok) << shown.error;
      if (view == "settings") {
        ASSERT_TRUE(wait_until(app, "return Boolean(document.getElementById('save-settings'));"));
      }
      Reply problems = app.call(check);
      ASSERT_TRUE(problems.ok) << problems.error;
      EXPECT_EQ(problems.value.dump(), "[]") << view << " at " << size;

      ASSERT_TRUE(wait_until(app, kDrawn));
      Reply painted = app.call(
          "await new Promise((resolve) => requestAnimationFrame(() => "
          "requestAnimationFrame(resolve))); return true;");
      ASSERT_TRUE(painted.ok) << painted.error;
      const auto shot = artifacts / ("window-" + view + "-" + size + ".png");
      Reply snapshot = app.request(R"({"op":"snapshot","path":")" + shot.string() + R"("})");
      ASSERT_TRUE(snapshot.ok) << snapshot.error;
      if (view != "activity") continue;
      Reply rows = app.call(kRowTexts);
      ASSERT_TRUE(rows.ok) << rows.error;
      const auto ink = ink_in(shot, rows.value);
      ASSERT_FALSE(ink.empty()) << "no Activity row on screen at " << size;
      for (std::size_t i = 0; i < ink.size(); ++i)
        EXPECT_GT(ink[i], 50u) << "Activity row " << i << " shows no text at " << size;
    }
  }
}

}  // namespace
}  // namespace halcyonbay::window_testing
