#include "lib/startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/format.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::lib {
namespace {

using platform::credentials::MemoryCredentialStore;

TEST(Startup, TheDefaultReceiveFolderFallsBackToTheDataFolder) {
  EXPECT_EQ(default_receive_folder(std::filesystem::path("/home/ana/Downloads"), "/data"),
            "/home/ana/Downloads/Halcyonbay Received");
  EXPECT_EQ(default_receive_folder(std::nullopt, "/data"), "/data/Halcyonbay Received");
}

class StartupFixture : public ::testing::Test {
 protected:
  Result<Started> start_here(std::optional<std::filesystem::path> downloads = std::nullopt) {
    return start(dir / "data", downloads, store);
  }
  std::string receive_folder_of(const Started& started) {
    return started.state->persisted.snapshot()->receive_folder;
  }
  test_support::TempDir dir{"startup"};
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

TEST_F(StartupFixture, LoadsTheStateAndKeepsTheFolderToItself) {
  auto first = std::make_optional(start_here(dir / "Downloads"));
  ASSERT_TRUE(*first) << first->error().message;
  EXPECT_EQ(receive_folder_of(**first), (dir / "Downloads" / "Halcyonbay Received").string());
  EXPECT_FALSE(std::filesystem::exists(dir / "Downloads")) << "start-up creates no receive folder";
  EXPECT_FALSE((**first).state->network_safety.status().enabled);

  auto second = start_here();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, DATA_FOLDER_BUSY);

  first.reset();
  auto again = start_here();
  ASSERT_TRUE(again) << again.error().message;
  // The saved receive folder stays; the default only fills a missing one.
  EXPECT_EQ(receive_folder_of(*again), (dir / "Downloads" / "Halcyonbay Received").string());
}

TEST_F(StartupFixture, ADamagedStateWithoutBackupStopsStartAndStaysOnDisk) {
  dir.write("data/state.json", "{ not json");
  auto started = start_here();
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().message.empty());
  EXPECT_EQ(dir.read("data/state.json"), "{ not json");
}

// A pipe in place of a file that start-up reads would hold it for ever: it stops with a sentence
// naming the path instead, and leaves the pipe where it is.
TEST_F(StartupFixture, APipeInPlaceOfAFileItOpensStopsItAtOnce) {
  const struct {
    const char* name;
    std::string error;
  } cases[] = {
      {".halcyonbay.lock", "Could not open {}: Not a regular file"},
      {"state.json", "Could not read Halcyonbay state {}: Not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir here{"startup-pipe"};
    const auto pipe = here / "data" / c.name;
    std::filesystem::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto started = start(here / "data", std::nullopt, store);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, format(c.error, pipe.string()));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  }
}

}  // namespace
}  // namespace halcyonbay::lib
