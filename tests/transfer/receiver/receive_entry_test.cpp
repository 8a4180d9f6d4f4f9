/*
 * Exercises prepare_receive_entry, which gives an entry its final path, temporary path, resume
 * offset and completed flag. Each test lays out files and a checkpoint entry under a temporary
 * folder, then makes the same request for "f.txt" with size 10, so only the state left by an
 * earlier attempt varies. The first test compares the chosen names and offset; the other two
 * record paths in other folders or spellings and check which are refused, with the files outside
 * the root left as they were.
 */
#include "transfer/receiver/receive_entry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.hpp"

namespace halcyonbay::transfer {
namespace {

namespace stdfs = std::filesystem;
using test_support::TempDir;

constexpr std::string_view kJob = "job-7";

struct PrepareReceiveEntry : ::testing::Test {
  // Declared before root and disk because both are initialised from it, and members are
  // initialised in declaration order.
  TempDir dir{"prepare"};
  stdfs::path root = dir.mkdir("Received");
  ReceiveDisk disk{ReceiveCheckpoint{}, CheckpointJournal(dir / "journal.json"), std::nullopt};

  // The name depends on the final path as well as the job and relative name, so an entry renamed
  // to "f (1).txt" gets a different temporary path.
  stdfs::path temporary_of(const std::string& relative) const {
    return journal_temporary_path(root / relative, kJob, relative);
  }

  // What an earlier attempt recorded for "f.txt".
  ReceiveCheckpointEntry recorded(std::uint64_t size, bool completed) {
    ReceiveCheckpointEntry entry;
    entry.final_path = (root / "f.txt").string();
    entry.temporary_path = temporary_of("f.txt").string();
    entry.size = size;
    entry.completed = completed;
    return entry;
  }
};

TEST_F(PrepareReceiveEntry, ChoosesNamesAndTheResumeOffset) {
  struct Case {
    const char* name;
    // Runs once the root and the entries have been emptied, so it sets up the whole starting state
    // of its case.
    std::function<void(PrepareReceiveEntry&)> before;
    std::string final_name;
    std::uint64_t offset;
    bool completed;
  };
  const Case cases[] = {
      {"new and free", [](auto&) {}, "f.txt", 0, false},
      {"new, the name taken", [](auto& t) { t.dir.write("Received/f.txt", "theirs"); }, "f (1).txt",
       0, false},
      {"resumed from its temporary file",
       [](auto& t) {
         t.disk.checkpoint.entries["f.txt"] = t.recorded(10, false);
         // recorded() sets no offset, so the expected 4 has to come from the length of this file.
         t.dir.write("Received/" + t.temporary_of("f.txt").filename().string(), "1234");
       },
       "f.txt", 4, false},
      {"completed and still in place",
       [](auto& t) {
         t.disk.checkpoint.entries["f.txt"] = t.recorded(10, true);
         t.dir.write("Received/f.txt", "0123456789");
       },
       "f.txt", 10, true},
      {"completed, but the file was deleted since",
       [](auto& t) { t.disk.checkpoint.entries["f.txt"] = t.recorded(10, true); }, "f.txt", 0,
       false},
      {"recorded at another size: its partial data goes",
       [](auto& t) {
         // 99 differs from the requested 10, so the same four bytes that gave offset 4 above are
         // not resumed and the offset is 0.
         t.disk.checkpoint.entries["f.txt"] = t.recorded(99, false);
         t.dir.write("Received/" + t.temporary_of("f.txt").filename().string(), "1234");
       },
       "f.txt", 0, false},
  };
  for (const auto& c : cases) {
    // The cases share one fixture; without this, "theirs" from the second case would still occupy
    // f.txt in the third.
    stdfs::remove_all(root);
    stdfs::create_directories(root);
    disk.checkpoint.entries.clear();
    c.before(*this);
    auto prepared = prepare_receive_entry(disk, root, kJob, {"f.txt", 10, false});
    ASSERT_TRUE(prepared.ok()) << c.name << ": " << prepared.error().message;
    EXPECT_EQ(prepared->final_path, root / c.final_name) << c.name;
    EXPECT_EQ(prepared->temporary_path, journal_temporary_path(root / c.final_name, kJob, "f.txt"))
        << c.name;
    EXPECT_EQ(prepared->offset, c.offset) << c.name;
    EXPECT_EQ(prepared->completed, c.completed) << c.name;
    // The checkpoint must agree with the result: a new entry has to be recorded, since at() throws
    // on a missing key, and a completed one whose file is gone has to be turned back to false.
    EXPECT_EQ(disk.checkpoint.entries.at("f.txt").completed, c.completed) << c.name;
  }
}

TEST_F(PrepareReceiveEntry, RefusesARecordedEntryOutsideTheFolderItsPathMapsTo) {
  const stdfs::path elsewhere = dir.mkdir("Elsewhere");
  dir.write("Elsewhere/f.txt", "not ours to touch");
  dir.write("Elsewhere/.keelwaycourier-f.part", "nor this");
  // Only one of the two paths leads outside in each pass, so checking just the final or just the
  // temporary path would not be enough.
  for (const bool final_elsewhere : {true, false}) {
    ReceiveCheckpointEntry entry = recorded(10, false);
    if (final_elsewhere) {
      entry.final_path = (elsewhere / "f.txt").string();
    } else {
      entry.temporary_path = (elsewhere / ".keelwaycourier-f.part").string();
    }
    disk.checkpoint.entries["f.txt"] = entry;
    auto prepared = prepare_receive_entry(disk, root, kJob, {"f.txt", 10, false});
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.error().message,
              "Pre-transfer checks need attention: Checkpoint file is outside its approved "
              "destination");
    EXPECT_EQ(dir.read("Elsewhere/f.txt"), "not ours to touch");
    EXPECT_EQ(dir.read("Elsewhere/.keelwaycourier-f.part"), "nor this");
  }
}

TEST_F(PrepareReceiveEntry, ResolvesARecordedFolderSpelledAnotherWay) {
  const stdfs::path elsewhere = dir.mkdir("Elsewhere");
  // Comparing paths as text would get both links wrong: Alias looks foreign but leads to the root,
  // while Out looks like a subfolder but leads to Elsewhere.
  stdfs::create_directory_symlink(root, dir / "Alias");
  stdfs::create_directory_symlink(elsewhere, root / "Out");
  dir.write("Elsewhere/f.txt", "not ours to touch");
  struct Case {
    const char* name;
    stdfs::path folder;  // where the earlier attempt recorded the entry's files
    bool accepted;
  };
  const Case cases[] = {
      {"the folder itself", root, true},
      {"the folder with a dot", root / ".", true},
      {"a link to the folder", dir / "Alias", true},
      {"a link inside it that leads elsewhere", root / "Out", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveCheckpointEntry entry = recorded(10, false);
    entry.final_path = (c.folder / "f.txt").string();
    // Keeps the usual temporary file name, so the spelling of the folder is all that differs
    // between cases.
    entry.temporary_path = (c.folder / temporary_of("f.txt").filename()).string();
    disk.checkpoint.entries["f.txt"] = entry;

    auto prepared = prepare_receive_entry(disk, root, kJob, {"f.txt", 10, false});

    EXPECT_EQ(prepared.ok(), c.accepted);
    if (!prepared.ok()) {
      EXPECT_EQ(prepared.error().message,
                "Pre-transfer checks need attention: Checkpoint file is outside its approved "
                "destination");
    }
    EXPECT_EQ(dir.read("Elsewhere/f.txt"), "not ours to touch");
  }
}

}  // namespace
}  // namespace halcyonbay::transfer
