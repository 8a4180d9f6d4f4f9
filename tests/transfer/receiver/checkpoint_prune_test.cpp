#include "transfer/receiver/checkpoint_prune.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"

namespace halcyonbay::transfer {
namespace {

namespace stdfs = std::filesystem;

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kNow = 1'800'000'000;

void age(const stdfs::path& file, std::int64_t at) {
  const timespec when{at, 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

class CheckpointPrune : public ::testing::Test {
 protected:
  test_support::TempDir dir{"prune"};
  stdfs::path folder = dir.mkdir("data/transfer-checkpoints");
  stdfs::path inbox = dir.mkdir("Received");

  // A journal named `name` with a committed file and an unfinished one (whose partial data is in
  // the receiving folder), completed or not, last changed at `changed`.
  stdfs::path journal(const std::string& name, std::optional<std::int64_t> completed_at,
                      std::int64_t changed) {
    ReceiveCheckpoint checkpoint{"job-" + name, "peer", "Photos", 2, 8, inbox.string(), {}, {}, {}, false};
    ReceiveCheckpointEntry done;
    done.final_path = (inbox / (name + ".done")).string();
    done.temporary_path = (inbox / (".keelwaycourier-" + name + "-done.part")).string();
    done.size = 4;
    done.completed = true;
    ReceiveCheckpointEntry half = done;
    half.final_path = (inbox / (name + ".half")).string();
    half.temporary_path = (inbox / (".keelwaycourier-" + name + "-half.part")).string();
    half.completed = false;
    checkpoint.entries = {{"done", done}, {"half", half}};
    dir.write("Received/" + name + ".done", "done");
    dir.write("Received/.keelwaycourier-" + name + "-half.part", "ha");

    CheckpointJournal writer(folder / (name + ".json"));
    if (completed_at) {
      EXPECT_TRUE(mark_checkpoint_completed(writer, checkpoint, *completed_at, "digest").ok());
    } else {
      EXPECT_TRUE(writer.rewrite(checkpoint).ok());
    }
    age(writer.path(), changed);
    return writer.path();
  }
  // A file beside the journals, last changed at `changed`.
  stdfs::path beside(const std::string& name, std::int64_t changed) {
    dir.write("data/transfer-checkpoints/" + name, "");
    age(folder / name, changed);
    return folder / name;
  }
  // A folder beside the journals, as a journal that was a folder is set aside: it holds a file, a
  // folder and a link to the user's file `outside`, which must never be followed.
  stdfs::path folder_beside(const std::string& name, std::int64_t changed) {
    dir.write("data/transfer-checkpoints/" + name + "/inside/kept", "kept");
    stdfs::create_symlink(outside, folder / name / "inside" / "link");
    age(folder / name, changed);
    return folder / name;
  }

  stdfs::path outside = dir.write("user-file.txt", "the user's");
};

TEST_F(CheckpointPrune, ClearsAwayWhatWentQuietLongerThanItsWindow) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> completed_at;
    std::int64_t changed;
    bool in_use;
    bool kept;
  };
  const Case cases[] = {
      {"old-completed", kNow - 31 * kDay, kNow - 31 * kDay, false, false},
      {"recent-completed", kNow - 29 * kDay, kNow - 29 * kDay, false, true},
      // Answering a retry rewrote it yesterday: its window still runs from its completion.
      {"old-completed-answered-lately", kNow - 31 * kDay, kNow - kDay, false, false},
      {"old-completed-in-use", kNow - 31 * kDay, kNow - 31 * kDay, true, true},
      {"old-unfinished", std::nullopt, kNow - 40 * kDay, false, false},
      {"recent-unfinished", std::nullopt, kNow - 29 * kDay, false, true},
      {"old-unfinished-in-use", std::nullopt, kNow - 40 * kDay, true, true},
  };
  std::vector<JournalLock> locks;
  for (const auto& c : cases) {
    const stdfs::path written = journal(c.name, c.completed_at, c.changed);
    // Its lock file and a copy of it kept when it was damaged once.
    if (c.in_use) locks.push_back(std::move(**JournalLock::try_lock(written)));
    if (!c.in_use) (void)JournalLock::try_lock(written);
    folder_beside(damaged_journal_path(written).filename().string(), c.changed);
    beside(damaged_lock_path(written).filename().string(), c.changed);
  }
  const stdfs::path lone_old_lock = beside("lone-old.lock", kNow - 31 * kDay);
  const stdfs::path lone_new_lock = beside("lone-new.lock", kNow - kDay);
  const stdfs::path lone_old_copy = beside("lone-old.damaged", kNow - 31 * kDay);
  const stdfs::path lone_old_lock_copy = beside("lone-lock.lock.damaged", kNow - 31 * kDay);
  // What was set aside in another shape than a file goes as well: a pipe, a folder with all it
  // holds (a link in it removed, never followed).
  const stdfs::path lone_old_pipe = folder / "lone-pipe.damaged";
  ASSERT_EQ(::mkfifo(lone_old_pipe.c_str(), 0600), 0);
  age(lone_old_pipe, kNow - 31 * kDay);
  const stdfs::path lone_old_folder = folder_beside("lone-folder.damaged", kNow - 31 * kDay);
  const stdfs::path lone_new_folder = folder_beside("lone-new-folder.damaged", kNow - kDay);
  const stdfs::path unrelated = beside("notes.txt", kNow - 400 * kDay);

  prune_checkpoints(folder, kNow);

  for (const auto& c : cases) {
    const stdfs::path written = folder / (std::string(c.name) + ".json");
    EXPECT_EQ(stdfs::exists(written), c.kept) << c.name;
    EXPECT_EQ(stdfs::exists(journal_lock_path(written)), c.kept) << c.name;
    EXPECT_EQ(stdfs::exists(damaged_journal_path(written)), c.kept) << c.name;
    EXPECT_EQ(stdfs::exists(damaged_lock_path(written)), c.kept) << c.name;
    // An unfinished job's partial data goes with its journal; committed files always stay.
    const bool partial_kept = c.kept || c.completed_at.has_value();
    EXPECT_EQ(dir.exists("Received/.keelwaycourier-" + std::string(c.name) + "-half.part"),
              partial_kept)
        << c.name;
    EXPECT_TRUE(dir.exists("Received/" + std::string(c.name) + ".done")) << c.name;
  }
  EXPECT_FALSE(stdfs::exists(lone_old_lock));
  EXPECT_TRUE(stdfs::exists(lone_new_lock));
  EXPECT_FALSE(stdfs::exists(lone_old_copy));
  EXPECT_FALSE(stdfs::exists(lone_old_lock_copy));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(lone_old_pipe)));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(lone_old_folder)));
  EXPECT_TRUE(stdfs::exists(lone_new_folder / "inside" / "kept"));
  EXPECT_TRUE(stdfs::exists(unrelated));
  EXPECT_EQ(dir.read("user-file.txt"), "the user's");

  auto completed = read_journal_header(folder / "recent-completed.json");
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->completed_at, kNow - 29 * kDay);
}

TEST_F(CheckpointPrune, ClearsAwayAnOldJournalThatCannotBeRead) {
  dir.write("data/transfer-checkpoints/unreadable.json", "not a journal\n");
  age(folder / "unreadable.json", kNow - 31 * kDay);
  prune_checkpoints(folder, kNow);
  EXPECT_FALSE(stdfs::exists(folder / "unreadable.json"));
}

}  // namespace
}  // namespace halcyonbay::transfer
