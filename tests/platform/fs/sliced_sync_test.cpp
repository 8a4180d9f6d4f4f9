#include "platform/fs/sliced_sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "platform/fs/file.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::platform::fs {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A slice follows the disk's pace: a page on a disk of a few KB/s, so that its count moves many
// times within any stall limit, and many megabytes on a fast one.
TEST(SliceSize, FollowsHowLongTheLastSliceTook) {
  constexpr std::uint64_t kPage = SliceSize::kSmallest;
  const struct {
    const char* name;
    std::vector<std::chrono::steady_clock::duration> took;
    std::uint64_t then;
    std::uint64_t largest = SliceSize::kLargest;
  } cases[] = {
      {"at first", {}, kPage},
      {"quick slices double", {milliseconds(1), milliseconds(1), milliseconds(1)}, 8 * kPage},
      {"up to the largest", std::vector<std::chrono::steady_clock::duration>(40, milliseconds(1)),
       SliceSize::kLargest},
      // What a reader takes at a time: a slice no larger comes down at the first slow one.
      {"up to a largest of its own",
       std::vector<std::chrono::steady_clock::duration>(40, milliseconds(1)), 64 * kPage,
       64 * kPage},
      {"down from its own largest at the first slow slice",
       {milliseconds(1), milliseconds(1), milliseconds(1), milliseconds(1), milliseconds(1),
        milliseconds(1), seconds(2)},
       4 * kPage,
       8 * kPage},
      {"a steady pace keeps its size",
       {milliseconds(1), milliseconds(500), milliseconds(900)},
       2 * kPage},
      {"slow slices halve",
       {milliseconds(1), milliseconds(1), milliseconds(1), seconds(2)},
       4 * kPage},
      // A disk of 1 KB/s: a page takes 4 s, and stays the slice.
      {"down to a page", {milliseconds(1), seconds(8), seconds(4), seconds(4)}, kPage},
  };
  for (const auto& c : cases) {
    SliceSize slice(c.largest);
    for (const auto took : c.took)
      slice.took(took);
    EXPECT_EQ(slice.bytes(), c.then) << c.name;
  }
  // The slowest disk a user may have (tens of KB/s) writes many slices within a stall limit.
  EXPECT_LE(SliceSize::kSmallest * 10, 10'000u * 30u);
}

// A file is written out slice by slice, each told as it is written, from a page on, so that a
// waiter sees a slow disk move; a file of one page or less is only synced.
TEST(SyncInSlices, TellsEachSliceOfAFileAsItIsWritten) {
  test_support::TempDir dir;
  constexpr std::uint64_t kPage = SliceSize::kSmallest;
  for (const std::uint64_t size :
       {std::uint64_t{0}, kPage, kPage + 1, 3 * kPage + 5, std::uint64_t{3 * 1'048'576 + 7}}) {
    auto file = File::open(dir / "f.bin", {.write = true, .create = true, .truncate = true});
    ASSERT_TRUE(file.ok()) << file.error().message;
    const std::string data(size, 'x');
    ASSERT_TRUE(file->write_all(data).ok());
    std::vector<std::uint64_t> written;
    auto synced =
        sync_in_slices(file->fd(), [&](std::uint64_t bytes) { written.push_back(bytes); });
    ASSERT_TRUE(synced.ok()) << synced.error().message;
    if (size <= kPage) {
      EXPECT_TRUE(written.empty()) << size;
      continue;
    }
    ASSERT_FALSE(written.empty()) << size;
    EXPECT_EQ(written.front(), kPage) << size;
    EXPECT_EQ(std::accumulate(written.begin(), written.end(), std::uint64_t{0}), size) << size;
    for (const auto bytes : written)
      EXPECT_LE(bytes, SliceSize::kLargest) << size;
  }
}

}  // namespace
}  // namespace halcyonbay::platform::fs
