#include "transfer/local_copy/local_file_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include "support/same_size_changes.hpp"
#include "support/temp_dir.hpp"
#include "transfer/shared/source_stamp.hpp"
#include "transfer/testing/local_copy_fixture.hpp"

namespace halcyonbay::transfer {
namespace {

using test_support::TempDir;
using testing::file_sha256;
using testing::write_pattern;

bool on_its_own_file_system(const char* folder, const std::filesystem::path& other) {
  struct stat a, b;
  return ::stat(folder, &a) == 0 && S_ISDIR(a.st_mode) && ::access(folder, W_OK) == 0 &&
         ::stat(other.c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

// Large files are copied by the kernel within one file system and by hand across two; either way
// the digest is of exactly the bytes that end up under the final name.
TEST(LocalFileCopy, DigestIsOfTheBytesWrittenWhoeverMovesThem) {
  const std::uint64_t sizes[] = {0, 4097, 5 * 1'048'576 + 123};  // the last copied by the kernel
  TempDir destination;
  struct Place {
    const char* name;
    std::unique_ptr<TempDir> source;
  };
  std::vector<Place> places;
  places.push_back({"same file system", std::make_unique<TempDir>("source")});
  if (on_its_own_file_system("/dev/shm", destination.path()))
    places.push_back({"another file system", std::make_unique<TempDir>("source", "/dev/shm")});

  int n = 0;
  for (auto& place : places) {
    for (std::uint64_t size : sizes) {
      SCOPED_TRACE(::testing::Message() << place.name << ", " << size << " bytes");
      auto source = *place.source / ("file-" + std::to_string(n));
      auto final_path = destination / ("copy-" + std::to_string(n++));
      write_pattern(source, size, std::uint8_t(n));

      auto copy = LocalFileCopy::start(source, final_path, final_path.filename().string(), size);
      ASSERT_TRUE(copy) << copy.error().message;
      state::JobControl control;
      const std::atomic<bool> kept_on{false};  // the job still waits for the copy
      platform::async::WorkProgress steps;
      CopyPace pace;
      std::uint64_t reported = 0;
      auto pumped =
          copy->pump(control, kept_on, pace, steps, [&](std::size_t block) { reported += block; });
      ASSERT_TRUE(pumped) << pumped.error().message;
      EXPECT_EQ(*pumped, LocalFileCopy::Pumped::finished);
      EXPECT_EQ(reported, size);
      auto digest = copy->make_durable(true, nullptr, pace, steps);
      ASSERT_TRUE(digest) << digest.error().message;
      ASSERT_TRUE(copy->commit());

      EXPECT_EQ(*digest, file_sha256(source));
      EXPECT_EQ(file_sha256(final_path), file_sha256(source));
    }
  }
}

// A source that grew after the scan is refused as soon as the byte beyond the scanned size is
// read, by either way of moving blocks, instead of after reading it to its end.
TEST(LocalFileCopy, ASourceLongerThanScannedFailsAtTheFirstExtraByte) {
  struct Case {
    std::uint64_t scanned, actual;
  };
  TempDir folder;
  int n = 0;
  for (const Case& c : {Case{10, 3 * LOCAL_COPY_BLOCK_BYTES},
                        Case{5 * LOCAL_COPY_BLOCK_BYTES, 40 * LOCAL_COPY_BLOCK_BYTES}}) {
    SCOPED_TRACE(::testing::Message() << c.scanned << " scanned bytes");
    const auto source = folder / ("grown-" + std::to_string(n));
    const auto final_path = folder / ("copy-" + std::to_string(n++));
    write_pattern(source, c.actual, 3);

    auto copy = LocalFileCopy::start(source, final_path, "Set/grown.bin", c.scanned);
    ASSERT_TRUE(copy) << copy.error().message;
    state::JobControl control;
    const std::atomic<bool> kept_on{false};  // the job still waits for the copy
    platform::async::WorkProgress steps;
    CopyPace pace;
    auto pumped = copy->pump(control, kept_on, pace, steps, nullptr);
    ASSERT_FALSE(pumped);
    EXPECT_EQ(pumped.error().message, "Set/grown.bin failed size verification");
    EXPECT_EQ(copy->copied(), c.scanned + 1);
  }
}

// The read-back hashes what the durable temporary file holds: a byte changed, added or lost after
// the copy is caught before the commit, for small files and for large ones (hashed on a thread of
// their own while copied), and the temporary file goes with the failed copy.
TEST(LocalFileCopy, ADestinationChangedBeforeItsReadBackIsNotCommitted) {
  enum class Change { flip, grow, shrink };
  const Change changes[] = {Change::flip, Change::grow, Change::shrink};
  const std::uint64_t sizes[] = {4097, 5 * LOCAL_COPY_BLOCK_BYTES + 123};
  TempDir folder;
  int n = 0;
  for (std::uint64_t size : sizes) {
    for (Change change : changes) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, change " << static_cast<int>(change));
      const auto source = folder / ("source-" + std::to_string(n));
      const auto final_path = folder / ("copy-" + std::to_string(n++));
      write_pattern(source, size, 9);
      std::filesystem::path temporary;
      {
        auto copy = LocalFileCopy::start(source, final_path, "Set/file.bin", size);
        ASSERT_TRUE(copy) << copy.error().message;
        temporary = copy->temporary_path();
        state::JobControl control;
        const std::atomic<bool> kept_on{false};  // the job still waits for the copy
        platform::async::WorkProgress steps;
        CopyPace pace;
        ASSERT_TRUE(copy->pump(control, kept_on, pace, steps, nullptr));
        auto change_it = [&] {
          std::fstream file(temporary, std::ios::in | std::ios::out | std::ios::binary);
          if (change == Change::flip) {
            file.seekg(static_cast<std::streamoff>(size / 2));
            const char was = static_cast<char>(file.get());
            file.seekp(static_cast<std::streamoff>(size / 2));
            file.put(static_cast<char>(was ^ 1));
          } else if (change == Change::grow) {
            file.seekp(0, std::ios::end);
            file.put('x');
          } else {
            file.close();
            std::filesystem::resize_file(temporary, size - 1);
          }
        };
        auto digest = copy->make_durable(true, change_it, pace, steps);
        ASSERT_FALSE(digest);
        EXPECT_EQ(digest.error().message, "Set/file.bin failed destination re-read verification");
      }
      EXPECT_FALSE(std::filesystem::exists(final_path));
      EXPECT_FALSE(std::filesystem::exists(temporary));
    }
  }
}

// A source that changes while it is copied, after its first block, leaves a temporary file that
// matches its own digest but mixes two versions of the source (or holds one that is gone): however
// the source changed, and whoever moved the blocks, nothing takes the final name.
TEST(LocalFileCopy, ASourceChangedWhileCopiedIsNeverCommitted) {
  const std::uint64_t sizes[] = {4097, 5 * LOCAL_COPY_BLOCK_BYTES + 123};
  TempDir folder;
  int n = 0;
  for (std::uint64_t size : sizes) {
    for (const auto& change : test_support::same_size_changes()) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, " << change.name);
      const auto source = folder / ("source-" + std::to_string(n));
      const auto final_path = folder / ("copy-" + std::to_string(n++));
      write_pattern(source, size, 5);
      std::filesystem::path temporary;
      {
        auto copy = LocalFileCopy::start(source, final_path, "Set/file.bin", size);
        ASSERT_TRUE(copy) << copy.error().message;
        temporary = copy->temporary_path();
        state::JobControl control;
        const std::atomic<bool> kept_on{false};  // the job still waits for the copy
        platform::async::WorkProgress steps;
        CopyPace pace;
        bool changed = false;
        auto pumped = copy->pump(control, kept_on, pace, steps, [&](std::size_t) {
          if (!std::exchange(changed, true)) change.apply(source);
        });
        ASSERT_TRUE(pumped) << pumped.error().message;
        auto digest = copy->make_durable(true, nullptr, pace, steps);
        ASSERT_TRUE(digest) << digest.error().message;

        Status committed = copy->commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().message, source_changed_error("Set/file.bin"));
      }
      EXPECT_FALSE(std::filesystem::exists(final_path));
      EXPECT_FALSE(std::filesystem::exists(temporary));
    }
  }
}

}  // namespace
}  // namespace halcyonbay::transfer
