// A local copy whose data folder fills up while it runs: every file it committed is complete and
// verified, so the copy completes, and its message says which of its records could not be kept
// and why. The data folder is a small tmpfs that only the copying process sees.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/format.hpp"
#include "ledger/location.hpp"
#include "ledger/writer.hpp"
#include "support/peer_process.hpp"
#include "support/small_tmpfs.hpp"
#include "support/temp_dir.hpp"
#include "transfer/local_copy/local_copy.hpp"
#include "transfer/testing/local_copy_fixture.hpp"

namespace halcyonbay::transfer {
namespace {

using testing::file_sha256;
using testing::files_below;
using testing::write_pattern;

TEST(LocalCopyFullDisk, ACopyWhoseRecordsCannotBeKeptStillCompletesAndSaysWhy) {
  test_support::TempDir work{"local-copy-full-disk"};
  std::filesystem::create_directories(work / "data");
  std::filesystem::create_directories(work / "probe");
  if (!test_support::small_tmpfs_available(work / "probe"))
    GTEST_SKIP() << "a mount namespace with a tmpfs cannot be made here";
  for (int i = 0; i < 40; ++i)
    write_pattern(work / format("src/Tree/{}/f{}.bin", i % 4, i), 1000 * i, std::uint8_t(i));
  write_pattern(work / "src/Tree/large.bin", 6 * 1024 * 1024, 7);

  test_support::PeerProcess copy(test_support::in_small_tmpfs(
      work / "data", "1m",
      {HB_LOCAL_COPY_CRASH_HELPER, "--fill-data-folder", (work / "data").string(),
       (work / "dst").string(), (work / "src/Tree").string()}));
  std::vector<std::string> said;
  // Each line as it comes; the output ends with the process.
  while (auto line = copy.next_line(std::chrono::minutes(10)))
    said.push_back(*line);
  ASSERT_TRUE(copy.wait().exited_ok()) << "the copy failed";

  // Each record missing is named with its file and the step that failed.
  ASSERT_EQ(said.size(), 2u);
  ASSERT_TRUE(said[0].starts_with("job ")) << said[0];
  const std::string full = "No space left on device (os error 28)";
  const std::string log = (work / "data/transfer-ledgers").string() + "/" +
                          ledger::ledger_id("Local", said[0].substr(4)) + ".jsonl";
  EXPECT_EQ(said[1], format("{} · {} to {}: {} · {}Could not write {}: {}",
                            LOCAL_COPY_VERIFIED_MESSAGE, ledger::LEDGER_NOT_WRITTEN, log, full,
                            HISTORY_NOT_SAVED, (work / "data/state.json").string(), full));
  const auto copied = files_below(work / "dst");
  EXPECT_EQ(copied, files_below(work / "src"));
  for (const auto& relative : copied)
    EXPECT_EQ(file_sha256(work / "dst" / relative), file_sha256(work / "src" / relative))
        << relative;
}

}  // namespace
}  // namespace halcyonbay::transfer
