#include "lib/startup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/credentials/memory_credential_store.hpp"
#include "state/clock.hpp"
#include "support/temp_dir.hpp"
#include "transfer/checkpoint_journal.hpp"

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

TEST_F(StartupFixture, ClearsAwayUnfinishedReceivesWhoseWindowPassed) {
  // Two jobs that never finished, each with partial data in the receiving folder: one last
  // changed 31 days ago, one yesterday.
  const std::filesystem::path journals = dir.mkdir("data/transfer-checkpoints");
  const std::filesystem::path inbox = dir.mkdir("Received");
  for (const std::string name : {"old", "recent"}) {
    transfer::ReceiveCheckpoint checkpoint{name, "peer", "Photos", 1, 4, inbox.string(), {}, {}};
    transfer::ReceiveCheckpointEntry half;
    half.final_path = (inbox / name).string();
    half.temporary_path = (inbox / (".keelwaycourier-" + name + ".part")).string();
    half.size = 4;
    checkpoint.entries[name] = half;
    dir.write("Received/.keelwaycourier-" + name + ".part", "ha");
    transfer::CheckpointJournal journal(journals / (name + ".json"));
    ASSERT_TRUE(journal.rewrite(checkpoint).ok());
    const timespec when{state::now_unix() - (name == "old" ? 31 : 1) * 86'400, 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, journal.path().c_str(), times, 0), 0);
  }

  auto started = start_here();
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_FALSE(dir.exists("data/transfer-checkpoints/old.json"));
  EXPECT_FALSE(dir.exists("Received/.keelwaycourier-old.part"));
  EXPECT_TRUE(dir.exists("data/transfer-checkpoints/recent.json"));
  EXPECT_TRUE(dir.exists("Received/.keelwaycourier-recent.part"));
}

}  // namespace
}  // namespace halcyonbay::lib
