/*
 * These tests drive the recheck that decides how much of an interrupted receive can still be
 * counted. A typical test builds checkpoint entries in memory, arranges final and temporary files
 * in a temp folder, and runs checkpoint_progress_checked. That call both returns the saved totals
 * and corrects the entries in place, so assertions look at the two together. Later tests cover the
 * preparation step, which must bring the journal on disk in line with the corrected checkpoint,
 * and the totals counted against an approved manifest.
 */
#include "transfer/receiver/checkpoint_recheck.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/crypto/sha256.hpp"
#include "support/temp_dir.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"

namespace halcyonbay::transfer {
namespace {

namespace stdfs = std::filesystem;
using test_support::TempDir;

std::string digest_of(std::string_view text) {
  return platform::crypto::sha256_hex(
      platform::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Moves only the modification time, since UTIME_OMIT leaves the access time alone. The bytes stay
// the same, so an identity saved earlier goes stale while the digest still matches.
void touch_later(const stdfs::path& path) {
  const timespec later[2] = {{UTIME_OMIT, UTIME_OMIT}, {2'000'000'000, 123}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, AT_SYMLINK_NOFOLLOW), 0);
}

const StepCheck kKeepGoing = [] { return Status{}; };

// The members are public because the case lambdas reach them through a CheckpointRecheck
// reference, which protected access would refuse from the derived test class.
class CheckpointRecheck : public ::testing::Test {
 public:
  TempDir dir{"recheck"};
  // Initialised from `dir`, so it must be declared after it. The crash test points it at a new
  // folder for each case, and entry() builds its paths from the current value.
  stdfs::path base = dir.path();

  // An entry for "name" below the folder; the final file holds `content` when given.
  ReceiveCheckpointEntry entry(const std::string& name, std::string_view recorded, bool completed,
                               bool commit_started = false) {
    // Size and digest come from `recorded` alone, so "12345" gives size 5. Nothing is written
    // here; each test puts the files it wants on disk itself.
    ReceiveCheckpointEntry e;
    e.final_path = (base / name).string();
    e.temporary_path = (base / (".keelwaycourier-" + name + ".part")).string();
    e.size = recorded.size();
    e.sha256 = digest_of(recorded);
    e.completed = completed;
    e.commit_started = commit_started;
    return e;
  }
};

TEST_F(CheckpointRecheck, TrustsUnchangedFilesAndDemotesChangedOnes) {
  struct Case {
    const char* name;
    std::function<void(CheckpointRecheck&, ReceiveCheckpointEntry&)> change;
    bool completed;
    bool reused;
    bool identity;
  };
  const Case cases[] = {
      {"unchanged identity is trusted without reading",
       [](auto& t, auto& e) {
         t.dir.write("f", "12345");
         e.identity = saved_file_identity(e.final_path);
         e.sha256 = std::string(64, '0');  // never looked at
       },
       true, true, true},
      {"touched but the same content is hashed and kept",
       [](auto& t, auto& e) {
         t.dir.write("f", "12345");
         // The identity has to be saved before the touch. Saved afterwards it would match, and the
         // case would pass without reaching the hashing path.
         e.identity = saved_file_identity(e.final_path);
         touch_later(e.final_path);
       },
       true, true, true},
      {"replaced by other bytes of the same size",
       [](auto& t, auto& e) {
         // Still five bytes long, so the size check cannot tell the files apart, and with no
         // identity to trust only the digest reveals the change.
         t.dir.write("f", "54321");
         e.identity.reset();
       },
       false, false, false},
      {"deleted", [](auto&, auto&) {}, false, true, true},
      {"resized",
       [](auto& t, auto& e) {
         // Six bytes against a recorded five. The identity is the current file's own, so the case
         // shows that a matching identity does not outweigh a wrong size.
         t.dir.write("f", "123456");
         e.identity = saved_file_identity(e.final_path);
       },
       false, true, true},
      {"changed, without a digest to check",
       [](auto& t, auto& e) {
         t.dir.write("f", "54321");
         e.sha256.reset();
       },
       true, true, true},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, which the "deleted" case depends on; removing a missing
    // file is not an error.
    stdfs::remove(dir / "f");
    ReceiveCheckpoint checkpoint;
    // Totals far above one five-byte file keep the cap on progress from affecting these results.
    checkpoint.total_bytes = 100;
    checkpoint.total_files = 100;
    auto e = entry("f", "12345", true);
    e.reused = true;
    e.identity = SavedFileIdentity{"1:2", "3", 5};
    // Runs before the entry is copied into the checkpoint, so `e` keeps the state from before the
    // recheck for the identity comparison below.
    c.change(*this, e);
    checkpoint.entries["f"] = e;
    auto done = checkpoint_progress_checked(checkpoint, kKeepGoing);
    ASSERT_TRUE(done.ok()) << c.name;
    const auto& after = checkpoint.entries["f"];
    EXPECT_EQ(after.completed, c.completed) << c.name;
    EXPECT_EQ(after.reused, c.reused) << c.name;
    EXPECT_EQ(after.identity.has_value(), c.identity) << c.name;
    if (c.completed) {
      EXPECT_EQ(*done, (SavedProgress{5, 1})) << c.name;
      // Hashed or trusted, the identity is the file's own; unchecked, the recorded one stays.
      if (after.sha256) {
        EXPECT_EQ(after.identity, saved_file_identity(after.final_path)) << c.name;
      } else {
        EXPECT_EQ(after.identity, e.identity) << c.name;
      }
    } else {
      EXPECT_EQ(*done, (SavedProgress{0, 0})) << c.name;
    }
  }
}

TEST_F(CheckpointRecheck, SettlesCommitsThatACrashInterrupted) {
  auto write = [](const stdfs::path& at, std::string_view text) { std::ofstream(at) << text; };
  struct Case {
    const char* name;
    std::function<void(const stdfs::path& final, const stdfs::path& temporary)> disk;
    bool completed;
    bool temporary_left;
  };
  const Case cases[] = {
      {"renamed: only the final name is left", [&](auto& f, auto&) { write(f, "12345"); }, true,
       false},
      {"not renamed: the temporary file still holds the data",
       [&](auto&, auto& t) { write(t, "123"); }, false, true},
      {"linked, the temporary name not removed yet",
       [&](auto& f, auto& t) {
         // Both names now refer to one file, as when a commit links the final name and stops
         // before unlinking the temporary one.
         write(t, "12345");
         stdfs::create_hard_link(t, f);
       },
       true, false},
      {"copied, the temporary file not removed yet",
       [&](auto& f, auto& t) {
         // Two separate files with equal bytes, so the match has to be found by content rather
         // than by a shared inode.
         write(t, "12345");
         write(f, "12345");
       },
       true, false},
      {"someone else's file of another content took the name",
       [&](auto& f, auto& t) {
         write(t, "12345");
         // The same length as the recorded data, so size alone would wrongly accept it. The
         // temporary file must survive as the only copy of the received bytes.
         write(f, "99999");
       },
       false, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    // A folder per case keeps files left by one case from being seen by the next. It must be set
    // before entry() is called, which takes its paths from `base`.
    base = dir.mkdir("case" + std::to_string(index++));
    ReceiveCheckpoint checkpoint;
    checkpoint.total_bytes = 100;
    checkpoint.total_files = 100;
    checkpoint.entries["f"] = entry("f", "12345", false, true);
    const stdfs::path final_path = checkpoint.entries["f"].final_path;
    const stdfs::path temporary = checkpoint.entries["f"].temporary_path;
    c.disk(final_path, temporary);
    auto done = checkpoint_progress_checked(checkpoint, kKeepGoing);
    ASSERT_TRUE(done.ok()) << c.name;
    const auto& after = checkpoint.entries["f"];
    EXPECT_EQ(after.completed, c.completed) << c.name;
    // A settled commit clears the mark, while an unsettled one keeps it.
    EXPECT_EQ(after.commit_started, !c.completed) << c.name;
    EXPECT_EQ(stdfs::exists(temporary), c.temporary_left) << c.name;
    if (c.completed) {
      EXPECT_EQ(*done, (SavedProgress{5, 1})) << c.name;
      EXPECT_EQ(after.identity, saved_file_identity(final_path)) << c.name;
    } else {
      // An unfinished entry counts its temporary file's length.
      EXPECT_EQ(done->files, 0u) << c.name;
      // Three bytes for the case that was not renamed, and five where another file took the name.
      EXPECT_EQ(done->bytes, stdfs::file_size(temporary)) << c.name;
    }
  }
}

// Two complete five-byte files add up to 10 bytes and 2 files, which are held to the announced 7
// and 1.
TEST_F(CheckpointRecheck, NeverCountsBeyondTheAnnouncedTotals) {
  ReceiveCheckpoint checkpoint;
  checkpoint.total_bytes = 7;
  checkpoint.total_files = 1;
  for (const char* name : {"a", "b"}) {
    dir.write(name, "12345");
    checkpoint.entries[name] = entry(name, "12345", true);
    checkpoint.entries[name].identity = saved_file_identity(dir / name);
  }
  EXPECT_EQ(*checkpoint_progress_checked(checkpoint, kKeepGoing), (SavedProgress{7, 1}));
}

TEST_F(CheckpointRecheck, StopsAtItsNextStepOnceTheFlagIsSet) {
  ReceiveCheckpoint checkpoint;
  checkpoint.entries["f"] = entry("f", "12345", true);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto steps = std::make_shared<platform::async::WorkProgress>();
  auto check = stop_check(stop, steps);
  ASSERT_TRUE(checkpoint_progress_checked(checkpoint, check).ok());
  EXPECT_EQ(steps->steps(), 2u);  // the entry and the end

  // The same `check` is used again, so the flag must be read at each step and not copied when the
  // check is built.
  stop->store(true);
  auto stopped = checkpoint_progress_checked(checkpoint, check);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message, "Verification stopped");
}

// Only a regular file gets an identity: a link is refused even though its target is a regular
// file, and so is a folder.
TEST_F(CheckpointRecheck, GivesNoIdentityToALinkOrAMissingFile) {
  dir.write("real", "x");
  dir.symlink(dir / "real", "link");
  EXPECT_TRUE(saved_file_identity(dir / "real").has_value());
  EXPECT_FALSE(saved_file_identity(dir / "link").has_value());
  EXPECT_FALSE(saved_file_identity(dir / "missing").has_value());
  EXPECT_FALSE(saved_file_identity(dir.path()).has_value());
}

TEST_F(CheckpointRecheck, PreparationRewritesTheJournalItLoaded) {
  const stdfs::path journal = dir / "j.json";
  models::TransferStart start;
  start.job_id = "job";
  start.total_files = 2;
  start.total_bytes = 10;
  ReceiveCheckpoint recorded;
  recorded.job_id = "job";
  recorded.peer_id = "peer";
  recorded.receive_root = dir.path().string();
  // No such file is ever created, so preparation has to demote this entry.
  recorded.entries["gone"] = entry("gone", "12345", true);
  ASSERT_TRUE(persist_receive_checkpoint(journal, recorded, std::nullopt).ok());
  // Appended after the journal is written, leaving an incomplete last record that loading must
  // tolerate.
  std::ofstream(journal, std::ios::app) << R"({"record":"entry","pa)";  // torn by a crash

  auto prepared = prepare_receive_checkpoint(journal, start, "peer", dir.path(), kKeepGoing);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message;
  EXPECT_FALSE(prepared->checkpoint.entries.at("gone").completed);
  auto reloaded = load_receive_checkpoint(journal, start, "peer", dir.path());
  ASSERT_TRUE(reloaded.ok());
  // Equality with a fresh load shows that the demotion reached the disk and not just the returned
  // checkpoint.
  EXPECT_EQ(*reloaded, prepared->checkpoint);
}

TEST_F(CheckpointRecheck, CountsOnlyEntriesOfTheApprovedManifestAsSaved) {
  ReceiveCheckpoint checkpoint;
  checkpoint.entries["kept"] = entry("kept", "12345", true);
  checkpoint.entries["resized"] = entry("resized", "12345", true);
  checkpoint.entries["dropped"] = entry("dropped", "12345", true);
  checkpoint.entries["folder now"] = entry("folder now", "12345", true);
  checkpoint.entries["partial"] = entry("partial", "123456789", false);
  dir.write(".keelwaycourier-partial.part", "1234");
  const preflight::ApprovedManifest approved{{"kept", {5, false}},
                                             {"resized", {6, false}},
                                             {"folder now", {0, true}},
                                             {"partial", {9, false}}};
  // "kept" gives 5 bytes and the one file, from its record alone as no final file exists here.
  // "partial" adds the 4 bytes in its temporary file but no file. The others add nothing:
  // "resized" has 5 bytes against 6, "dropped" is absent from the manifest, and "folder now" no
  // longer matches its entry.
  EXPECT_EQ(saved_progress_totals(checkpoint, approved), (SavedProgress{5 + 4, 1}));
  EXPECT_TRUE(entry_in_manifest("kept", checkpoint.entries["kept"], approved));
  EXPECT_FALSE(entry_in_manifest("resized", checkpoint.entries["resized"], approved));
  EXPECT_FALSE(entry_in_manifest("folder now", checkpoint.entries["folder now"], approved));
}

}  // namespace
}  // namespace halcyonbay::transfer
