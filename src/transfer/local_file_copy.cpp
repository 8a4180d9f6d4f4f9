/*
 * Copies one local file into a temporary beside its destination, hashing as it goes, then moves it
 * to its final name without replacing existing data. A copy begins in start, which opens both
 * files; pump moves blocks until the source ends or the job pauses; make_durable syncs, checks and
 * returns the digest; commit publishes the name. That order matters, because make_durable closes
 * both files and finishes the hash. Until commit succeeds, the destructor removes the temporary.
 */
#include "transfer/local_file_copy.hpp"

#include <fcntl.h>

#include <memory>
#include <utility>

#include "common/format.hpp"
#include "platform/crypto/hex.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/fs/rename.hpp"
#include "platform/unicode/utf8.hpp"
#include "preflight/blocked_prefix.hpp"
#include "preflight/commit.hpp"
#include "transfer/job_wait.hpp"

namespace halcyonbay::transfer {

namespace fs = platform::fs;
using std::filesystem::path;

namespace {

// Starting write-back every few blocks keeps the disk busy while the copy reads and hashes, so the
// final sync has little left to do and dirty pages never pile up.
constexpr std::uint64_t kWriteBehindBytes = 8 * LOCAL_COPY_BLOCK_BYTES;

// One block buffer per copying thread: allocated once, reused for every file it copies.
std::uint8_t* block_buffer() {
  thread_local std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[LOCAL_COPY_BLOCK_BYTES]);
  return buffer.get();
}

}  // namespace

// Using the destination's own folder normally keeps both names on one file system, which a rename
// needs. The fresh UUID keeps concurrent copies to the same name apart.
Result<path> temporary_path_beside(const path& final_path) {
  auto id = platform::crypto::new_uuid_v4();
  if (!id) return id.take_error();
  return final_path.parent_path() / format(".keelwaycourier-{}.part", *id);
}

Result<LocalFileCopy> LocalFileCopy::start(const path& source, path final_path,
                                           std::string relative_path, std::uint64_t expected_size) {
  LocalFileCopy copy;
  auto temporary = temporary_path_beside(final_path);
  if (!temporary) return temporary.take_error();
  auto opened = fs::File::open(source, {.read = true});
  if (!opened) return fail(opened.error().message);
  copy.source_ = std::move(*opened);
  // Read-ahead advice is pointless for a file that fits in one read. It is only a hint, so its
  // result is ignored.
  if (expected_size > LOCAL_COPY_BLOCK_BYTES)
    (void)::posix_fadvise(copy.source_.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto created = fs::File::create_new(*temporary);
  if (!created) return fail(created.error().message);
  copy.temporary_ = std::move(*created);
  // Set only once create_new has succeeded, so an earlier failure never makes the destructor
  // delete a file this copy did not create.
  copy.owns_temporary_ = true;
  copy.temporary_path_ = std::move(*temporary);
  copy.final_path_ = std::move(final_path);
  copy.relative_path_ = std::move(relative_path);
  copy.expected_size_ = expected_size;
  return copy;
}

LocalFileCopy::~LocalFileCopy() {
  if (owns_temporary_ && !committed_) {
    (void)temporary_.close();
    (void)fs::remove_file(temporary_path_);
  }
}

// Cancel and pause are checked between blocks, with cancel winning if both are set. After a pause,
// the file offsets, hash and counters agree, so another call continues where this one stopped.
Result<LocalFileCopy::Pumped> LocalFileCopy::pump(
    const state::JobControl& control, const std::function<void(std::size_t)>& on_block) {
  std::uint8_t* buffer = block_buffer();
  while (true) {
    if (is_cancelled(control)) return fail(std::string(TRANSFER_CANCELLED));
    if (is_paused(control)) return Pumped::paused;
    auto got = source_.read(buffer, LOCAL_COPY_BLOCK_BYTES);
    if (!got) return fail(got.error().message);
    if (*got == 0) return Pumped::finished;
    if (auto wrote = temporary_.write_all(buffer, *got); !wrote) return fail(wrote.error().message);
    sha_.update(platform::crypto::ByteView(buffer, *got));
    copied_ += *got;
    // Starts write-back of the range since the last flush without waiting for it; durability still
    // comes from the sync in make_durable. With full reads this first fires after block 8,
    // covering blocks 1 to 8, then again after block 16.
    if (copied_ - flushed_ >= kWriteBehindBytes) {
      (void)::sync_file_range(temporary_.fd(), static_cast<off_t>(flushed_),
                              static_cast<off_t>(copied_ - flushed_), SYNC_FILE_RANGE_WRITE);
      flushed_ = copied_;
    }
    if (on_block) on_block(*got);
  }
}

Result<std::string> LocalFileCopy::make_durable(bool verify,
                                                const std::function<void()>& before_read_back) {
  if (auto synced = temporary_.sync(); !synced)
    return fail(format("Could not make {} durable before commit: {}", relative_path_,
                       synced.error().message));
  if (auto closed = temporary_.close(); !closed) return fail(closed.error().message);
  (void)source_.close();
  // Catches a source that grew or shrank: 90 bytes copied where 100 were expected fails here,
  // before any commit.
  if (copied_ != expected_size_) return fail(format("{} failed size verification", relative_path_));
  digest_ = sha_.finish();

  if (verify) {
    if (before_read_back) before_read_back();
    auto reread = fs::File::open(temporary_path_, {.read = true});
    if (!reread) return fail(reread.error().message);
    (void)::posix_fadvise(reread->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // Reuses the thread's block buffer, whose contents pump no longer needs.
    std::uint8_t* buffer = block_buffer();
    platform::crypto::Sha256 again;
    while (true) {
      auto got = reread->read(buffer, LOCAL_COPY_BLOCK_BYTES);
      if (!got) return fail(got.error().message);
      if (*got == 0) break;
      again.update(platform::crypto::ByteView(buffer, *got));
    }
    if (again.finish() != digest_)
      return fail(format("{} failed destination re-read verification", relative_path_));
  }
  return platform::crypto::to_hex(digest_);
}

Status LocalFileCopy::commit() {
  if (auto committed = preflight::commit_without_replace(temporary_path_, final_path_);
      !committed) {
    // The no-replace commit may have put the name in place before a later step failed (the
    // folder sync); only a name that this copy did not create stays.
    return fail(format("{}Cannot safely commit file: {}. Existing data was not replaced.",
                       preflight::kBlockedPrefix, committed.error().message));
  }
  // Turns off the destructor's cleanup; after a failed commit it stays false and the temporary is
  // removed.
  committed_ = true;
  return {};
}

}  // namespace halcyonbay::transfer
