#include "platform/fs/disk_writes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs/file.hpp"
#include "platform/fs/metadata.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::platform::fs {
namespace {

// The disk under a file counts what it writes: the file's data made durable moves the count by at
// least as much. Memory and network shares keep no count.
TEST(DiskBytesWritten, MovesByWhatAFileOnTheDiskWrote) {
  EXPECT_FALSE(disk_bytes_written(0).has_value());  // no disk: major 0
  test_support::TempDir dir;
  auto file = File::open(dir / "f.bin", {.write = true, .create = true, .truncate = true});
  ASSERT_TRUE(file.ok()) << file.error().message;
  auto where = metadata_of(file->fd());
  ASSERT_TRUE(where.ok()) << where.error().message;
  const auto before = disk_bytes_written(where->device);
  if (!before) GTEST_SKIP() << "the temporary folder is on no disk that counts its writes";
  const std::string data(1'048'576, 'd');
  ASSERT_TRUE(file->write_all(data).ok());
  ASSERT_TRUE(file->sync().ok());
  const auto after = disk_bytes_written(where->device);
  ASSERT_TRUE(after.has_value());
  EXPECT_GE(*after - *before, data.size());
}

}  // namespace
}  // namespace halcyonbay::platform::fs
