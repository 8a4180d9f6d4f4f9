/*
 * Checks three steps that work from a receive checkpoint: listing the files a resumed transfer
 * need not send again, totalling the reused bytes, and verifying the saved files at the end. The
 * inventory tests fill a checkpoint and an approved manifest in memory and compare the batches
 * that come back. The verification test writes real files into a temporary folder, changes one
 * thing per case and compares the exact error text. The entries of both kinds of test start from
 * the bare one that completed() builds.
 */
#include "transfer/receiver/receive_inventory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "models/codec/codec.hpp"
#include "platform/crypto/sha256.hpp"
#include "support/temp_dir.hpp"
#include "transfer/testing/quoted_texts.hpp"

namespace halcyonbay::transfer {
namespace {

namespace stdfs = std::filesystem;
using test_support::TempDir;

using testing::kBlocked;
// A step check that reports success each time, so it never stops the verification.
const StepCheck kGo = [] { return Status{}; };

// Sets no final path and no digest, which is enough for the inventory tests; a case that needs a
// real file on disk goes through committed() instead.
ReceiveCheckpointEntry completed(std::uint64_t size, bool reused = false) {
  ReceiveCheckpointEntry entry;
  entry.size = size;
  entry.completed = true;
  entry.reused = reused;
  return entry;
}

TEST(ResumeInventory, ListsOnlyCompletedFilesOfThisManifest) {
  ReceiveCheckpoint checkpoint;
  checkpoint.entries["done"] = completed(5);
  checkpoint.entries["same"] = completed(7, true);
  // Size 5 matches the manifest, so the cleared completed flag is the one thing that keeps this
  // file out of the list.
  checkpoint.entries["partial"] = completed(5);
  checkpoint.entries["partial"].completed = false;
  checkpoint.entries["grew"] = completed(5, true);  // the source changed size since
  checkpoint.entries["left the selection"] = completed(5, true);
  const preflight::ApprovedManifest approved{
      {"done", {5, false}}, {"same", {7, false}}, {"partial", {5, false}}, {"grew", {6, false}}};

  auto batches = resume_inventory(checkpoint, approved);
  ASSERT_TRUE(batches.ok());
  ASSERT_EQ(batches->size(), 1u);
  EXPECT_TRUE(batches->front().done);
  std::vector<std::string> paths;
  for (const auto& e : batches->front().entries) {
    paths.push_back(e.path);
    EXPECT_FALSE(e.directory);
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"done", "same"}));

  // With the manifest only "same" counts, being reused and still of the approved size: 7 bytes in
  // 1 file. Without it "grew" and "left the selection" count too: 7 + 5 + 5 = 17 bytes in 3 files.
  EXPECT_EQ(checkpoint_reuse(checkpoint, &approved), (models::ReuseStats{7, 1}));
  EXPECT_EQ(checkpoint_reuse(checkpoint), (models::ReuseStats{17, 3}));
}

// A batch holds at most 256 entries, so 257 files give batches of 256 and 1. An empty checkpoint
// still gives one batch, empty and marked done.
TEST(ResumeInventory, CutsBatchesByTheControlBudget) {
  const struct {
    std::size_t files;
    // Measured as the whole JSON item: 49'023 means a path of 48'985 characters, which still fits,
    // while one byte more is an error.
    std::size_t path_bytes;  // of the one long path, 0 for none
    std::vector<std::size_t> batches;
    bool fails;
  } cases[] = {
      {0, 0, {0}, false},      {256, 0, {256}, false}, {257, 0, {256, 1}, false},
      {0, 49'023, {1}, false}, {0, 49'024, {}, true},
  };
  for (const auto& c : cases) {
    ReceiveCheckpoint checkpoint;
    preflight::ApprovedManifest approved;
    for (std::size_t i = 0; i < c.files; ++i) {
      checkpoint.entries["f" + std::to_string(i)] = completed(1);
      approved["f" + std::to_string(i)] = {1, false};
    }
    if (c.path_bytes > 0) {
      // The item's JSON: {"path":"…","size":1,"directory":false} is 38 bytes around the path.
      std::string long_path(c.path_bytes - 38, 'x');
      // Guards the constant 38: if the JSON form of an entry changed, the cases would no longer
      // sit exactly at the limit.
      ASSERT_EQ(models::codec::to_json(models::TransferEntry{long_path, 1, false}).size(),
                c.path_bytes);
      checkpoint.entries[long_path] = completed(1);
      approved[long_path] = {1, false};
    }
    auto batches = resume_inventory(checkpoint, approved);
    if (c.fails) {
      ASSERT_FALSE(batches.ok());
      EXPECT_EQ(batches.error().message, "Checkpoint path is too long for the transfer protocol");
      continue;
    }
    ASSERT_TRUE(batches.ok());
    std::vector<std::size_t> sizes;
    for (const auto& b : *batches)
      sizes.push_back(b.entries.size());
    EXPECT_EQ(sizes, c.batches) << c.files << " " << c.path_bytes;
    EXPECT_TRUE(batches->back().done);
    for (std::size_t i = 0; i + 1 < batches->size(); ++i)
      EXPECT_FALSE((*batches)[i].done);
  }
}

class FinalVerification : public ::testing::Test {
 public:
  TempDir dir{"verify"};

  // Writes the content to disk and records the path and SHA-256 of those same bytes, so the entry
  // passes verification until a case alters the file or the entry.
  ReceiveCheckpointEntry committed(const std::string& name, std::string_view content) {
    ReceiveCheckpointEntry entry = transfer::completed(content.size());
    entry.final_path = dir.write(name, content).string();
    entry.sha256 = platform::crypto::sha256_hex(platform::crypto::ByteView(
        reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    return entry;
  }
};

TEST_F(FinalVerification, PassesOnlyWhenEveryFileIsCommittedAndUnchanged) {
  const preflight::ApprovedManifest approved{{"a", {5, false}}, {"folder", {0, true}}};
  struct Case {
    const char* name;
    std::function<void(FinalVerification&, ReceiveCheckpoint&)> change;
    std::string error;  // empty: passes
  };
  // The altered content "54321" is as long as "12345", so its size gives nothing away and the
  // digest has to catch it.
  const Case cases[] = {
      {"committed and unchanged", [](auto&, auto&) {}, ""},
      {"no digest recorded", [](auto&, auto& c) { c.entries["a"].sha256.reset(); }, ""},
      {"entries of other manifests are not looked at",
       [](auto&, auto& c) { c.entries["other"] = completed(3); }, ""},
      {"no entry", [](auto&, auto& c) { c.entries.clear(); },
       kBlocked + "Missing received file: a"},
      {"not completed", [](auto&, auto& c) { c.entries["a"].completed = false; },
       kBlocked + "Not all files are committed: a"},
      {"deleted", [](auto& t, auto&) { stdfs::remove(t.dir / "a"); },
       kBlocked + "Not all files are committed: a"},
      {"changed content", [](auto& t, auto&) { t.dir.write("a", "54321"); },
       kBlocked + "Saved file failed checksum verification: a. Its contents changed on disk."},
      {"replaced by a link",
       [](auto& t, auto&) {
         // The link's target holds the very bytes that were recorded, so the digest would match
         // and the refusal has to come from the link itself.
         t.dir.write("elsewhere", "12345");
         stdfs::remove(t.dir / "a");
         t.dir.symlink(t.dir / "elsewhere", "a");
       },
       kBlocked + "Unsafe file/link at " + (dir / "a").string()},
  };
  for (const auto& c : cases) {
    ReceiveCheckpoint checkpoint;
    checkpoint.entries["a"] = committed("a", "12345");
    c.change(*this, checkpoint);
    Status verified = verify_committed_manifest_checked(approved, checkpoint, kGo);
    if (c.error.empty()) {
      EXPECT_TRUE(verified.ok()) << c.name << ": " << verified.error().message;
    } else {
      // ASSERT leaves the test here, so the error below is not read from a status that succeeded.
      ASSERT_FALSE(verified.ok()) << c.name;
      EXPECT_EQ(verified.error().message, c.error) << c.name;
    }
    // Removes a link itself, not its target, and does nothing in the case that already deleted the
    // file.
    stdfs::remove(dir / "a");
  }

  // Folders need no entry at all.
  EXPECT_TRUE(verify_committed_manifest_checked({{"f", {0, true}}}, {}, kGo).ok());
  // A stopped verification ends at its next step.
  auto stop = std::make_shared<std::atomic<bool>>(true);
  // With an empty checkpoint this manifest would otherwise fail with "Missing received file: a",
  // so the expected text shows that the stop is looked at before the entries.
  EXPECT_EQ(verify_committed_manifest_checked(approved, {}, stop_check(stop)).error().message,
            "Verification stopped");
}

}  // namespace
}  // namespace halcyonbay::transfer
