#include "platform/fs/sliced_sync.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs/file.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::platform::fs {
namespace {

// A file is written out slice by slice, each told as it is written, so that a waiter sees a slow
// disk move; a file of one slice or less is only synced. A slice is small enough for the slowest
// disk a user may have: at 20 KB/s, a megabyte is told in many steps within the stall limit.
TEST(SyncInSlices, TellsEachSliceOfAFileAsItIsWritten) {
  test_support::TempDir dir;
  constexpr std::uint64_t kMiB = 1'048'576;
  EXPECT_LE(SYNC_SLICE_BYTES * 4, 20'000u * 30u);
  const struct {
    std::uint64_t size;
    std::vector<std::uint64_t> slices;
  } cases[] = {
      {2 * SYNC_SLICE_BYTES + 5, {SYNC_SLICE_BYTES, SYNC_SLICE_BYTES, 5}},
      {SYNC_SLICE_BYTES + 1, {SYNC_SLICE_BYTES, 1}},
      {kMiB, std::vector<std::uint64_t>(kMiB / SYNC_SLICE_BYTES, SYNC_SLICE_BYTES)},
      {SYNC_SLICE_BYTES, {}},
      {0, {}},
  };
  for (const auto& c : cases) {
    auto file = File::open(dir / "f.bin", {.write = true, .create = true, .truncate = true});
    ASSERT_TRUE(file.ok()) << file.error().message;
    const std::string data(c.size, 'x');
    ASSERT_TRUE(file->write_all(data).ok());
    std::vector<std::uint64_t> written;
    auto synced =
        sync_in_slices(file->fd(), [&](std::uint64_t bytes) { written.push_back(bytes); });
    ASSERT_TRUE(synced.ok()) << synced.error().message;
    EXPECT_EQ(written, c.slices) << c.size;
  }
}

}  // namespace
}  // namespace halcyonbay::platform::fs
