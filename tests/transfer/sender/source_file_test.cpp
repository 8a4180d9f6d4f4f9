// A source file read for sending: its blocks laid out as data messages, its digest, and the
// changes that end a send; and the manifest cut into batches.

#include "transfer/sender/source_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "preflight/blocked_prefix.hpp"
#include "support/same_size_changes.hpp"
#include "support/temp_dir.hpp"
#include "transfer/sender/preflight_batches.hpp"
#include "transfer/testing/pattern.hpp"
#include "transfer/testing/scripted_receiver.hpp"

namespace halcyonbay::transfer {
namespace {

using testing::pattern;
using testing::sha256_of;

// Reads the whole file from `from` on, the way the sender does; the file bytes of each message.
Result<std::vector<std::string>> read_messages(SourceFile& file, std::uint64_t from = 0,
                                               std::uint64_t block_capacity = SOURCE_BLOCK_BYTES) {
  // The block is reused for every read, so its capacity bounds one read, not the file. Callers
  // that pass a capacity give the file's own size.
  DataBlock block(block_capacity);
  // Reads with `from` as the limit stop there at the latest, so the messages gathered below begin
  // at that offset. Their bytes still go through the file's digest; the messages are dropped. With
  // `from` at 0 the loop does not run.
  while (file.position() < from)
    HB_TRY(file.read_block(block, from));
  std::vector<std::string> messages;
  while (!file.at_end()) {
    HB_TRY(file.read_block(block, file.size()));
    for (auto message : block.messages()) {
      // The first byte of a message is its kind and the file's bytes follow, hence the +1 and -1
      // below. The bytes are copied out because the next read reuses the block.
      EXPECT_EQ(message[0], DATA_KIND);
      messages.emplace_back(reinterpret_cast<const char*>(message.data()) + 1, message.size() - 1);
    }
  }
  return messages;
}

class SourceFileTest : public ::testing::Test {
 protected:
  // Passes the content's own size as the manifest's, so opening succeeds and a test can change the
  // file afterwards through `path_`.
  Result<SourceFile> open(const std::string& content) {
    path_ = dir_.write("file.bin", content);
    return SourceFile::open(path_, "album/file.bin", content.size());
  }
  test_support::TempDir dir_;
  std::filesystem::path path_;
};

// A block read for a waiter that counts its steps goes a data message at a time, looking after
// each whether the waiter still waits: the same bytes, and an end as soon as it does not.
TEST_F(SourceFileTest, ABlockReadForAWaiterGoesAMessageAtATime) {
  // Five bytes short of three full pieces: two full messages and a shorter third, which makes the
  // three looks expected below.
  const std::string content = pattern(3 * DATA_PIECE_BYTES - 5);
  // 0 stands for a waiter that stays to the end, 1 for one that is gone at the first look.
  for (const int stop_after : {0, 1}) {
    SCOPED_TRACE(stop_after == 0 ? "waited for to its end" : "let go after the first message");
    auto file = open(content);
    ASSERT_TRUE(file.ok()) << file.error().message;
    DataBlock block;
    int looks = 0;
    // The callback answers whether to stop: true ends the read with an error, false lets the next
    // message be read.
    Status read = file->read_block(block, file->size(), [&] {
      ++looks;
      return stop_after != 0 && looks >= stop_after;
    });
    if (stop_after == 0) {
      ASSERT_TRUE(read.ok()) << read.error().message;
      // The look after the last message counts too, so three messages give three looks.
      EXPECT_EQ(looks, 3);
      EXPECT_EQ(file->digest(), sha256_of(content));
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message, "Transfer cancelled");
      EXPECT_EQ(looks, 1);
    }
  }
}

TEST_F(SourceFileTest, ReadsBlocksAsDataMessagesAndHashesTheWholeFile) {
  // One byte more than 1 MiB, so the file needs a second block for its last byte.
  const std::string content = pattern(1'048'577);
  auto file = open(content);
  ASSERT_TRUE(file.ok()) << file.error().message;

  auto messages = read_messages(*file);

  ASSERT_TRUE(messages.ok()) << messages.error().message;
  std::vector<std::size_t> sizes;
  std::string joined;
  for (const auto& m : *messages) {
    sizes.push_back(m.size());
    joined += m;
  }
  // The first block is cut into 17 full pieces and a rest of 4,096 bytes. The last byte comes as a
  // message of its own, because a message does not reach across two blocks.
  std::vector<std::size_t> expected(17, DATA_PIECE_BYTES);
  expected.push_back(4'096);
  expected.push_back(1);
  EXPECT_EQ(sizes, expected);
  EXPECT_EQ(joined, content);
  EXPECT_EQ(file->digest(), sha256_of(content));
}

TEST_F(SourceFileTest, ABlockSizedToItsFileHoldsEveryMessage) {
  // Sizes on both sides of the edges: a single byte, exactly one piece, a piece and a byte,
  // several pieces with a short rest, and one byte past a default block.
  for (const std::size_t size : {std::size_t{1}, DATA_PIECE_BYTES, DATA_PIECE_BYTES + 1,
                                 std::size_t{200'000}, SOURCE_BLOCK_BYTES + 1}) {
    SCOPED_TRACE(size);
    const std::string content = pattern(size);
    auto file = open(content);
    ASSERT_TRUE(file.ok()) << file.error().message;

    // The capacity is the file's size, to the byte. Room for the kind bytes must therefore come on
    // top of it, or the read would be refused as in the next test.
    auto messages = read_messages(*file, 0, size);

    ASSERT_TRUE(messages.ok()) << messages.error().message;
    std::string joined;
    for (const auto& m : *messages)
      joined += m;
    EXPECT_EQ(joined, content);
    EXPECT_EQ(file->digest(), sha256_of(content));
  }
}

TEST_F(SourceFileTest, RefusesToReadMoreThanTheBlockHolds) {
  auto file = open(pattern(4'096));
  ASSERT_TRUE(file.ok());
  // One byte less than the file. The read is not shortened to what fits: it fails and leaves the
  // block empty.
  DataBlock small(4'095);

  Status read = file->read_block(small, file->size());

  EXPECT_FALSE(read.ok());
  EXPECT_EQ(small.size(), 0u);
}

TEST_F(SourceFileTest, AResumedFileCoversItsPrefixInTheDigestButNotInTheMessages) {
  const std::string content = pattern(200'000);
  auto file = open(content);
  ASSERT_TRUE(file.ok());
  // The same offset goes to the file and to the helper: the helper reads up to it without keeping
  // messages, then collects the remaining 50,000 bytes. The digest still has to match all 200,000.
  file->set_resume_offset(150'000);

  auto messages = read_messages(*file, 150'000);

  ASSERT_TRUE(messages.ok());
  std::string joined;
  for (const auto& m : *messages)
    joined += m;
  EXPECT_EQ(joined, content.substr(150'000));
  EXPECT_EQ(file->digest(), sha256_of(content));
}

TEST_F(SourceFileTest, AnEmptyFileHasItsDigestAtOnce) {
  auto file = open("");
  ASSERT_TRUE(file.ok());
  // No block is read here: an empty file starts at its end, and its digest must be ready without a
  // read to finish it.
  EXPECT_TRUE(file->at_end());
  EXPECT_EQ(file->digest(), sha256_of(""));
}

TEST_F(SourceFileTest, RefusesAFileThatIsNotWhatTheManifestSays) {
  // Written and opened by hand, since the fixture's open() would pass the true size: five bytes on
  // disk against four in the manifest.
  path_ = dir_.write("file.bin", "12345");
  auto larger = SourceFile::open(path_, "album/file.bin", 4);
  ASSERT_FALSE(larger.ok());
  EXPECT_EQ(larger.error().message, source_changed_error("album/file.bin"));

  auto missing = SourceFile::open(dir_ / "gone.bin", "album/gone.bin", 4);
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 matches at the start alone, so this checks the prefix and leaves the
  // reason after the colon open.
  EXPECT_EQ(
      missing.error().message.rfind("Could not read " + (dir_ / "gone.bin").string() + ": ", 0),
      0u);
}

// Changes made after the first block was read: each is caught by the time the file is done,
// also those that keep the file's size however they are made.
TEST_F(SourceFileTest, NoticesAFileThatChangesWhileItIsRead) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below capture nothing and get the path as their
    // argument.
    void (*change)(const std::filesystem::path&);
    std::uint64_t resume_offset;
    // Which of two sentences is expected: the checkpoint one when the change hits the prefix saved
    // by an earlier send, otherwise the general one.
    bool checkpoint_text;
  };
  std::vector<Case> cases = {
      {"grows", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::app) << "x"; }, 0,
       false},
      {"shrinks", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 10); }, 0,
       false},
      {"shrinks below the saved prefix",
       [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 10); }, 2'000'000,
       true},
      {"rewritten in place",
       [](const std::filesystem::path& p) {
         // Overwrites the first seven bytes, which the first read has already passed, and keeps
         // the size. The write time is then moved five seconds on, so that the change shows there
         // even if the clock is coarse.
         std::fstream(p, std::ios::in | std::ios::out | std::ios::binary) << "changed";
         std::filesystem::last_write_time(
             p, std::filesystem::last_write_time(p) + std::chrono::seconds(5));
       },
       0, false},
  };
  for (const auto& same_size : test_support::same_size_changes())
    cases.push_back({same_size.name, same_size.apply, 0, false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nearly three blocks long, so that after the first read there is still file left to read. The
    // resume offset of 2,000,000 also lies beyond that first block, so the shrink in that case
    // happens while the prefix is still being read.
    auto file = open(pattern(3'000'000));
    ASSERT_TRUE(file.ok());
    file->set_resume_offset(c.resume_offset);
    DataBlock block;
    ASSERT_TRUE(file->read_block(block, file->size()).ok());
    c.change(path_);

    Status read;
    // The error may come from any later read, up to the one that reaches the end. A change that
    // goes unnoticed leaves the loop through at_end() and fails the assertion below.
    while (read.ok() && !file->at_end())
      read = file->read_block(block, file->size());

    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, c.checkpoint_text
                                        ? checkpoint_source_changed_error("album/file.bin")
                                        : source_changed_error("album/file.bin"));
  }
}

std::vector<SourceEntry> entries_with_paths(std::vector<std::string> paths) {
  std::vector<SourceEntry> entries;
  for (auto& path : paths)
    entries.push_back({"/src", std::move(path), 1, false});
  return entries;
}

TEST(PreflightBatches, CutsTheManifestByCountAndSize) {
  // Gives the number of entries per batch, and checks on the way that the last batch is marked
  // done.
  auto sizes = [](const std::vector<SourceEntry>& entries) {
    std::vector<std::size_t> counts;
    auto batches = preflight_batches(entries);
    EXPECT_TRUE(batches.ok());
    for (const auto& batch : *batches)
      counts.push_back(batch.entries.size());
    EXPECT_TRUE(batches->back().done);
    return counts;
  };
  // An empty manifest still makes one batch, with no entries, so there is a last one to carry the
  // done mark.
  EXPECT_EQ(sizes({}), std::vector<std::size_t>{0});
  // 256 entries fill a batch by count; the 257th opens a second one.
  EXPECT_EQ(sizes(entries_with_paths(std::vector<std::string>(256, "a"))),
            std::vector<std::size_t>{256});
  EXPECT_EQ(sizes(entries_with_paths(std::vector<std::string>(257, "a"))),
            (std::vector<std::size_t>{256, 1}));
  // {"path":"…","size":1,"directory":false} is 38 bytes around the path.
  const std::string longest(49'023 - 38, 'p');
  // The long entry takes 49,023 bytes and fills a batch by itself. The 39 bytes of "a" before it
  // or "b" after it no longer fit beside it, and the order is kept, so three batches result.
  EXPECT_EQ(sizes(entries_with_paths({"a", longest, "b"})), (std::vector<std::size_t>{1, 1, 1}));

  // One byte more, 49,024, does not fit even a batch of its own, so the whole manifest is refused.
  auto too_long = preflight_batches(entries_with_paths({longest + "p"}));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message,
            std::string(preflight::kBlockedPrefix) + "A source path is too long");
}

}  // namespace
}  // namespace halcyonbay::transfer
