/*
 * Checks how the text a dialog hands back becomes paths, how paths become text, and how a
 * coroutine waits for a dialog's answer. The path tests are plain calls; the last test needs two
 * threads, one answering the held dialog while the test's own thread drives the io_context.
 */
#include "lib/dialogs.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <thread>

#include "lib/memory_app_handle.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::lib {
namespace {

TEST(DialogAnswers, TurnPathsAndLocalFileUrlsIntoPaths) {
  struct Case {
    std::string chosen;
    std::optional<std::string> path;  // none: not a local path
  };
  // The scheme and the host localhost match in any letter case, and the query and fragment are cut
  // before percent decoding: /tmp/a%23b?query#fragment loses everything from the ? and then
  // decodes to /tmp/a#b, keeping the escaped #. Decoded bytes need not be UTF-8, but a zero byte
  // is refused.
  const Case cases[] = {
      {"/home/ana/Photos", "/home/ana/Photos"},
      {"/home/ana/100% done", "/home/ana/100% done"},  // a path is never decoded
      {"file:///home/ana/Photos", "/home/ana/Photos"},
      {"file://localhost/home/ana/a%20b.txt", "/home/ana/a b.txt"},
      {"FILE://LocalHost/tmp/x", "/tmp/x"},
      {"file:/tmp/x", "/tmp/x"},
      {"file:///tmp/%C3%A9t%C3%A9", "/tmp/\xC3\xA9t\xC3\xA9"},
      {"file:///tmp/raw%FFbyte",
       "/tmp/raw\xFF"
       "byte"},
      {"file:///tmp/a%23b?query#fragment", "/tmp/a#b"},
      {"file://server/share/x", std::nullopt},
      {"file://localhost", std::nullopt},
      {"smb://server/share/x", std::nullopt},
      {"https://example.invalid/x", std::nullopt},
      {"file:///tmp/nul%00byte", std::nullopt},
      {"file:///tmp/broken%2", std::nullopt},
      {"file:///tmp/broken%zz", std::nullopt},
      {"relative/path", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = local_path(c.chosen);
    if (c.path) {
      ASSERT_TRUE(path) << c.chosen << ": " << path.error().message;
      EXPECT_EQ(path->native(), *c.path) << c.chosen;
    } else {
      // The streamed operands run only when the assertion fails, so path is dereferenced only if
      // it holds a value.
      ASSERT_FALSE(path) << c.chosen << " gave " << path->native();
      EXPECT_EQ(path.error().message, "URL is not a valid path") << c.chosen;
    }
  }
}

TEST(DialogAnswers, OneEntryThatIsNoLocalPathFailsThemAll) {
  auto paths = local_paths({"/a", "file:///b"});
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<std::filesystem::path>{"/a", "/b"}));
  auto mixed = local_paths({"/a", "sftp://host/b"});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message, "URL is not a valid path");
}

TEST(DialogAnswers, PathsBecomeLossyText) {
  EXPECT_EQ(path_text("/tmp/\xC3\xA9t\xC3\xA9"), "/tmp/\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(path_text("/tmp/raw\xFF"
                      "byte"),
            "/tmp/raw\xEF\xBF\xBD"
            "byte");
}

// request is taken by value, so the coroutine owns its copy and can move it into ask while the
// test keeps the original for comparison.
asio::awaitable<std::vector<std::string>> ask_once(AppHandle& app, DialogRequest request) {
  auto asking = ask(app, std::move(request));
  co_return co_await std::move(asking);
}

// The answer may come from any thread; the awaiting task resumes on its own executor.
TEST(DialogAnswers, AskResumesOnTheCallersExecutorWithTheAnswer) {
  MemoryAppHandle app;
  app.hold_dialogs();
  asio::io_context context;
  std::thread answering([&] {
    // The wait is bounded; if no dialog is held within 30 seconds, this thread ends without
    // answering.
    if (app.wait_for_held(1, std::chrono::seconds(30))) app.answer_held({"/chosen"});
  });
  const DialogRequest request{DialogKind::open_folder, "Pick", {}};
  std::thread::id resumed_on;
  auto chosen =
      test_support::run_async(context, [&]() -> asio::awaitable<std::vector<std::string>> {
        auto answer = co_await ask_once(app, request);
        resumed_on = std::this_thread::get_id();
        co_return answer;
      });
  answering.join();
  EXPECT_EQ(chosen, std::vector<std::string>{"/chosen"});
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
  EXPECT_EQ(app.dialogs(), std::vector<DialogRequest>{request});
}

}  // namespace
}  // namespace halcyonbay::lib
