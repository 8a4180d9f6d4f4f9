/*
 * Checks the three answers of a kernel-side copy: a byte count, an empty optional when the caller
 * must copy by itself, and an error. The first two must leave the file positions where ordinary
 * reads and writes can go on, so the tests finish the work by hand and compare the bytes.
 */
#include "platform/fs/copy_range.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.hpp"

namespace halcyonbay::platform::fs {
namespace {

using test_support::TempDir;

// Throws rather than asserts, since a fatal gtest assertion cannot be used in a function that
// returns a value. The exception fails the running test.
File open_or_die(const std::filesystem::path& path, OpenOptions options) {
  auto file = File::open(path, options);
  if (!file) throw std::runtime_error(file.error().message);
  return std::move(*file);
}

TEST(CopyRange, CopiesFromBothPositionsAndLeavesThemForAReadAndWriteToGoOn) {
  TempDir dir;
  dir.write("from", "0123456789abcdef");
  File from = open_or_die(dir / "from", {.read = true});
  File to = open_or_die(dir / "to", {.read = true, .write = true, .create_new = true});

  auto first = copy_range(from, to, 10);
  ASSERT_TRUE(first.ok()) << first.error().message;
  // Two layers are checked in turn: the result says that nothing failed, the optional inside it
  // that the kernel did the copy.
  ASSERT_TRUE(first->has_value()) << "the kernel copies within one file system";
  EXPECT_EQ(**first, 10u);

  // The rest by hand from where the copy stopped, as a caller falling back does.
  char rest[16];
  // Both positions now stand at 10, so this read gets the six bytes "abcdef" and the write appends
  // them after the copied ten.
  auto got = from.read(rest, sizeof rest);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(to.write_all(rest, *got).ok());
  EXPECT_EQ(dir.read("to"), "0123456789abcdef");

  auto at_end = copy_range(from, to, 10);
  ASSERT_TRUE(at_end.ok());
  // Zero means the end of the source. The fallback of 99 makes an empty optional fail here instead
  // of passing for zero.
  EXPECT_EQ(at_end->value_or(99), 0u);
}

TEST(CopyRange, AnswersNothingWhereTheKernelCannotCopy) {
  TempDir dir;
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::write(pipe_ends[1], "data", 4), 4);
  ::close(pipe_ends[1]);
  // The descriptor is wrapped directly because File::open refuses pipes.
  File from(pipe_ends[0]);
  File to = open_or_die(dir / "to", {.write = true, .create_new = true});

  auto copied = copy_range(from, to, 4);
  ASSERT_TRUE(copied.ok()) << copied.error().message;
  EXPECT_FALSE(copied->has_value());
  // Nothing was consumed: the caller reads the same bytes itself.
  char bytes[4];
  auto got = from.read(bytes, 4);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(bytes, *got), "data");
}

TEST(CopyRange, ReportsOtherFailuresWithTheSystemsText) {
  TempDir dir;
  dir.write("from", "data");
  File from = open_or_die(dir / "from", {.read = true});
  // The destination is open for reading only, so the kernel answers EBADF. That must come back as
  // an error, not as the empty answer that invites a copy by hand.
  File read_only = open_or_die(dir / "from", {.read = true});
  auto copied = copy_range(from, read_only, 4);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().code, EBADF);
}

}  // namespace
}  // namespace halcyonbay::platform::fs
