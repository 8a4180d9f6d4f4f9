#include "integrity/hash_file.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/format.hpp"
#include "platform/crypto/hex.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/unicode/utf8.hpp"
#include "preflight/ensure_regular.hpp"

namespace halcyonbay::integrity {
namespace {

namespace fs = platform::fs;

std::string text_of(const std::filesystem::path& path) {
  return platform::unicode::path_to_utf8_lossy(path.native());
}

// Files from this size on are read one block ahead by a thread of their own, so that reading the
// next block overlaps with hashing this one; smaller ones are done before a thread would start.
constexpr std::uint64_t kReadAheadFrom = 8 * HASH_READ_BYTES;

// Reads `file` in order on its own thread, one requested block at a time.
class ReadAhead {
 public:
  explicit ReadAhead(fs::File& file) : file_(file), thread_([this] { run(); }) {}
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts reading up to `size` bytes into `buffer`; the previous read must have been taken.
  void request(std::uint8_t* buffer, std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      wanted_ = Wanted{buffer, size};
    }
    changed_.notify_all();
  }

  // What the requested read returned.
  fs::FsResult<std::size_t> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_.has_value(); });
    auto done = std::move(*done_);
    done_.reset();
    return done;
  }

 private:
  struct Wanted {
    std::uint8_t* buffer;
    std::size_t size;
  };

  void run() {
    for (;;) {
      Wanted wanted{};
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return wanted_.has_value() || stopping_; });
        if (stopping_) return;
        wanted = *wanted_;
        wanted_.reset();
      }
      auto got = file_.read(wanted.buffer, wanted.size);
      {
        std::lock_guard lock(mutex_);
        done_.emplace(std::move(got));
      }
      changed_.notify_all();
    }
  }

  fs::File& file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Wanted> wanted_;
  std::optional<fs::FsResult<std::size_t>> done_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

// Hashes `file` to its end, reading and hashing in turn.
Status hash_in_turn(fs::File& file, std::uint64_t expected_size, const BeforeRead& before_read,
                    platform::crypto::Sha256& sha, std::uint64_t& total) {
  // One byte past the expected size is enough to see a file that grew; a small file then costs
  // no block-sized buffer.
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(expected_size + 1, HASH_READ_BYTES)));
  for (;;) {
    if (before_read) HB_TRY(before_read());
    auto got = file.read(buffer.data(), buffer.size());
    if (!got) return fail(got.error().message);
    if (*got == 0) return {};
    total += *got;
    if (total > expected_size) return fail("File grew during verification");
    sha.update(platform::crypto::ByteView(buffer.data(), *got));
  }
}

// Hashes `file` to its end with the next block read while this one is hashed. The checks and
// their order are those of the plain loop: `before_read` before every read, the last one too.
Status hash_reading_ahead(fs::File& file, std::uint64_t expected_size,
                          const BeforeRead& before_read, platform::crypto::Sha256& sha,
                          std::uint64_t& total) {
  std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(HASH_READ_BYTES),
                                          std::vector<std::uint8_t>(HASH_READ_BYTES)};
  ReadAhead ahead(file);
  if (before_read) HB_TRY(before_read());
  ahead.request(buffers[0].data(), HASH_READ_BYTES);
  for (std::size_t current = 0;; current = 1 - current) {
    auto got = ahead.take();
    if (!got) return fail(got.error().message);
    if (*got == 0) return {};
    total += *got;
    if (total > expected_size) return fail("File grew during verification");
    if (before_read) HB_TRY(before_read());
    ahead.request(buffers[1 - current].data(), HASH_READ_BYTES);
    sha.update(platform::crypto::ByteView(buffers[current].data(), *got));
  }
}

}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path, std::uint64_t expected_size,
                              const BeforeRead& before_read) {
  HB_TRY(preflight::ensure_regular_or_missing(path));
  auto file = fs::File::open_read_nofollow(path);
  if (!file) return fail(format("Cannot verify {}: {}", text_of(path), file.error().message));
  auto before = file->metadata();
  if (!before) return fail(before.error().message);
  if (!before->is_file() || before->size != expected_size) {
    return fail(format("File changed before verification: {}", text_of(path)));
  }

  platform::crypto::Sha256 sha;
  std::uint64_t total = 0;
  HB_TRY(expected_size >= kReadAheadFrom
             ? hash_reading_ahead(*file, expected_size, before_read, sha, total)
             : hash_in_turn(*file, expected_size, before_read, sha, total));

  auto after = file->metadata();
  if (!after) return fail(after.error().message);
  // The open file may have been rewritten in place (same size, new time) or, while it was read,
  // the name may have been given to another file; either way the digest no longer describes what
  // the path holds.
  auto named = fs::metadata_nofollow(path);
  const bool same_file = named && named->device == after->device && named->inode == after->inode;
  if (total != expected_size || after->modified_ns != before->modified_ns || !same_file) {
    return fail(format("File changed during verification: {}", text_of(path)));
  }
  auto digest = sha.finish();
  return platform::crypto::to_hex(digest);
}

}  // namespace halcyonbay::integrity
