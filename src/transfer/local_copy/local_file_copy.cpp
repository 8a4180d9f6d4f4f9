#include "transfer/local_copy/local_file_copy.hpp"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "common/format.hpp"
#include "platform/crypto/hex.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/fs/copy_range.hpp"
#include "platform/fs/rename.hpp"
#include "platform/unicode/utf8.hpp"
#include "preflight/blocked_prefix.hpp"
#include "preflight/commit.hpp"
#include "transfer/connection/job_wait.hpp"

namespace halcyonbay::transfer {

namespace fs = platform::fs;
using std::filesystem::path;

namespace {

constexpr std::uint64_t kCopyMebibyte = 1'048'576;

// Files from this size on are copied by the kernel and hashed on a thread of their own that reads
// back what was written, trailing the copy. Smaller ones are done before a thread would have
// started, and reading and writing them here lets the digest be taken from the buffer.
constexpr std::uint64_t kLargeFileBytes = 4 * kCopyMebibyte;
// What the trailing hasher reads at a time: what was just written, from memory.
constexpr std::size_t kCopyHashReadBytes = kCopyMebibyte;

// How far ahead of a large file's reads the kernel is asked to fetch it, so that a file that is
// not in memory streams from the disk while the blocks before it are written and hashed.
constexpr std::uint64_t kReadAheadBytes = 16 * kCopyMebibyte;

// Asks for the data up to kReadAheadBytes past `offset`, in steps of half that; `asked` is how far
// the kernel has been asked to read already.
void read_ahead(const platform::fs::File& file, std::uint64_t offset, std::uint64_t& asked) {
  if (asked >= offset + kReadAheadBytes / 2) return;
  const std::uint64_t from = std::max(asked, offset);
  asked = offset + kReadAheadBytes;
  (void)::posix_fadvise(file.fd(), static_cast<off_t>(from), static_cast<off_t>(asked - from),
                        POSIX_FADV_WILLNEED);
}

std::string shown(const path& p) {
  return platform::unicode::path_to_utf8_lossy(p.native());
}

// A failed step of one file's copy: the step and the file it was taken on, then the system's
// reason. The destination side is named by the file's final path, which is what the user knows
// of it; the temporary name beside it means nothing to them.
Error step_failed(std::string_view step, const path& file, std::string_view reason) {
  return fail(format("Could not {} {}: {}", step, shown(file), reason));
}

// One block buffer per copying thread, allocated once and reused for every file it copies.
std::uint8_t* block_buffer() {
  thread_local std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[LOCAL_COPY_BLOCK_BYTES]);
  return buffer.get();
}

}  // namespace

Result<path> temporary_path_beside(const path& final_path) {
  auto id = platform::crypto::new_uuid_v4();
  if (!id) return id.take_error();
  return final_path.parent_path() / format(".keelwaycourier-{}.part", *id);
}

Result<LocalFileCopy> LocalFileCopy::start(const path& source, path final_path,
                                           std::string relative_path, std::uint64_t expected_size,
                                           DiskGate gate) {
  LocalFileCopy copy;
  auto temporary = temporary_path_beside(final_path);
  if (!temporary) return temporary.take_error();
  auto opened = fs::File::open(source, {.read = true, .keep_access_time = true});
  if (!opened) return step_failed("open the source file", source, opened.error().message);
  auto stamp = stamp_source(*opened);
  if (!stamp) return stamp.take_error();
  copy.source_ = std::move(*opened);
  copy.source_path_ = source;
  copy.source_stamp_ = *stamp;
  if (expected_size > LOCAL_COPY_BLOCK_BYTES)
    (void)::posix_fadvise(copy.source_.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // Readable too: a block the kernel copied is read back from here to be hashed.
  auto created = fs::File::open(*temporary, {.read = true, .write = true, .create_new = true});
  if (!created) {
    return step_failed("create a temporary file in the destination folder",
                       final_path.parent_path(), created.error().message);
  }
  copy.temporary_ = std::move(*created);
  copy.owns_temporary_ = true;
  copy.temporary_path_ = std::move(*temporary);
  copy.final_path_ = std::move(final_path);
  copy.relative_path_ = std::move(relative_path);
  copy.expected_size_ = expected_size;
  copy.kernel_copy_ = expected_size >= kLargeFileBytes;
  copy.gate_ = std::move(gate);
  return copy;
}

LocalFileCopy::LocalFileCopy(LocalFileCopy&& other) noexcept
    : source_(std::move(other.source_)),
      source_path_(std::move(other.source_path_)),
      source_stamp_(other.source_stamp_),
      temporary_(std::move(other.temporary_)),
      final_path_(std::move(other.final_path_)),
      temporary_path_(std::move(other.temporary_path_)),
      relative_path_(std::move(other.relative_path_)),
      expected_size_(other.expected_size_),
      copied_(other.copied_),
      flushed_(other.flushed_),
      settled_(other.settled_),
      source_asked_(other.source_asked_),
      kernel_copy_(other.kernel_copy_),
      sha_(std::move(other.sha_)),
      trailing_(std::move(other.trailing_)),
      digest_(other.digest_),
      committed_(other.committed_),
      owns_temporary_(std::exchange(other.owns_temporary_, false)),
      gate_(std::move(other.gate_)) {}

LocalFileCopy::~LocalFileCopy() {
  trailing_.reset();  // stops reading the temporary file before it is closed
  if (owns_temporary_ && !committed_) {
    (void)temporary_.close();
    (void)fs::remove_file(temporary_path_);
  }
}

Result<std::size_t> LocalFileCopy::move_block(std::uint8_t* buffer, std::size_t limit) {
  if (kernel_copy_) {
    auto moved = fs::copy_range(source_, temporary_, limit);
    if (!moved) {
      // The kernel does not say which side failed.
      return fail(format("Could not copy {} to {}: {}", shown(source_path_), shown(final_path_),
                         moved.error().message));
    }
    if (*moved && **moved > 0) return **moved;
    // The kernel cannot copy these files, or answered 0: reading on tells the end of the source
    // from a file system that cannot copy this file.
    kernel_copy_ = false;
  }
  auto got = source_.read(buffer, limit);
  if (!got) return step_failed("read", source_path_, got.error().message);
  if (*got == 0) return std::size_t{0};
  if (auto wrote = temporary_.write_all(buffer, *got); !wrote) {
    return step_failed("write", final_path_, wrote.error().message);
  }
  return *got;
}

Status LocalFileCopy::hand_to_disk(platform::async::WorkProgress& steps) {
  // The slice goes in one call, so that a fast disk gets it in requests as large as it takes; on a
  // slow one the slice is small. A file that cannot be written out by range leaves its write
  // errors to the sync.
  const std::uint64_t slice = copied_ - flushed_;
  if (!fs::start_write_back(temporary_.fd(), flushed_, slice, slice)) return {};
  steps.step();
  // A piece at a time: should the disk have slowed down since the slice was sized, its count
  // still moves as each request it took ends.
  while (settled_ < flushed_) {
    const std::uint64_t piece = std::min(fs::kWriteBackPiece, flushed_ - settled_);
    if (gate_) gate_(DiskCall::write_back, final_path_, piece);
    if (auto written = fs::wait_written_back(temporary_.fd(), settled_, piece); !written)
      return step_failed("write", final_path_, written.error().message);
    steps.step(piece);
    settled_ += piece;
  }
  flushed_ = copied_;
  return {};
}

Result<LocalFileCopy::Pumped> LocalFileCopy::pump(
    const state::JobControl& control, const std::atomic<bool>& let_go, CopyPace& pace,
    platform::async::WorkProgress& steps, const std::function<void(std::size_t)>& on_block) {
  if (expected_size_ >= kLargeFileBytes && !trailing_)
    trailing_ = std::make_unique<TrailingHasher>(temporary_.fd(), kCopyHashReadBytes);
  std::uint8_t* buffer = block_buffer();
  auto slice_began = pace.now();
  for (;;) {
    if (is_cancelled(control) || let_go.load(std::memory_order_relaxed))
      return fail(std::string(TRANSFER_CANCELLED));
    if (is_paused(control)) return Pumped::paused;
    // One byte beyond the scanned size is enough to tell a source that grew since the scan; a
    // file that keeps growing is not read to its end first.
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(
        {LOCAL_COPY_BLOCK_BYTES, pace.slice.bytes(), expected_size_ - copied_ + 1}));
    if (trailing_) read_ahead(source_, copied_, source_asked_);
    if (gate_) gate_(DiskCall::write, final_path_, limit);
    auto got = move_block(buffer, limit);
    if (!got) return got.take_error();
    // A call that moved nothing still answered.
    steps.step(std::max<std::size_t>(*got, 1));
    if (*got == 0) return Pumped::finished;
    copied_ += *got;
    if (copied_ > expected_size_)
      return fail(format("{} failed size verification", relative_path_));
    if (trailing_) {
      trailing_->written(copied_);
    } else {
      sha_.update(platform::crypto::ByteView(buffer, *got));
    }
    if (on_block) on_block(*got);
    // The disk gets a slice while the copy goes on, so that the sync has little left to do and
    // written data never piles up in memory; the last one goes with the sync.
    if (copied_ - flushed_ >= pace.slice.bytes() && copied_ < expected_size_) {
      HB_TRY(hand_to_disk(steps));
      const auto now = pace.now();
      pace.slice.took(now - slice_began);
      slice_began = now;
    }
  }
}

Result<std::string> LocalFileCopy::make_durable(bool verify,
                                                const std::function<void()>& before_read_back,
                                                const CopyPace& pace,
                                                platform::async::WorkProgress& steps) {
  if (gate_) gate_(DiskCall::sync, final_path_, copied_ - settled_);
  auto written_back = [&steps](std::uint64_t bytes) { steps.step(bytes); };
  if (auto synced = fs::sync_in_slices(temporary_.fd(), written_back); !synced)
    return fail(format("Could not make {} durable before commit: {}", relative_path_,
                       synced.error().message));
  steps.step();
  if (trailing_) {
    // Its last blocks were hashed while the data went to storage.
    auto digest = trailing_->finish();
    trailing_.reset();
    if (!digest) return step_failed("read back", final_path_, digest.error().message);
    digest_ = *digest;
  } else {
    digest_ = sha_.finish();
  }
  if (auto closed = temporary_.close(); !closed) {
    return step_failed("write", final_path_, closed.error().message);
  }
  steps.step();
  if (copied_ != expected_size_) return fail(format("{} failed size verification", relative_path_));

  if (verify) {
    if (before_read_back) before_read_back();
    auto reread = fs::File::open(temporary_path_, {.read = true});
    if (!reread) return step_failed("re-read", final_path_, reread.error().message);
    (void)::posix_fadvise(reread->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // One thread reads and hashes: the block is hashed while it is still in this core's cache,
    // and the kernel's read-ahead keeps a file that left memory streaming from the disk. Blocks
    // follow the pace of the reads (a share that dropped its cache reads at its own), from a page
    // up to a full block, so that a slow disk moves the count many times within the wait.
    platform::crypto::Sha256 again;
    std::uint8_t* buffer = block_buffer();
    fs::SliceSize block(LOCAL_COPY_BLOCK_BYTES);
    std::uint64_t read = 0;
    std::uint64_t asked = 0;
    for (;;) {
      if (expected_size_ >= kLargeFileBytes) read_ahead(*reread, read, asked);
      const auto began = pace.now();
      const auto want = static_cast<std::size_t>(block.bytes());
      if (gate_) gate_(DiskCall::read_back, final_path_, want);
      auto got = reread->read(buffer, want);
      if (!got) return step_failed("re-read", final_path_, got.error().message);
      if (*got == 0) break;
      block.took(pace.now() - began);
      steps.step(*got);
      read += *got;
      again.update(platform::crypto::ByteView(buffer, *got));
    }
    if (again.finish() != digest_)
      return fail(format("{} failed destination re-read verification", relative_path_));
  }
  return platform::crypto::to_hex(digest_);
}

Status LocalFileCopy::commit() {
  // Bytes read while the source was written to may mix two versions of it, and a digest of them
  // proves only that they were copied faithfully: such a copy never takes the final name.
  HB_TRY(check_source_unchanged(source_, source_path_, source_stamp_, relative_path_));
  (void)source_.close();
  if (gate_) gate_(DiskCall::commit, final_path_, 0);
  if (auto committed = preflight::commit_without_replace(temporary_path_, final_path_);
      !committed) {
    // The temporary file goes with this copy (see the destructor). A failure after the name was
    // taken (the folder sync) leaves the complete file under it.
    return fail(format("{}Cannot safely commit file: {}. Existing data was not replaced.",
                       preflight::kBlockedPrefix, committed.error().message));
  }
  committed_ = true;
  return {};
}

void LocalFileCopy::take_back() {
  if (!committed_) return;
  if (fs::remove_file(final_path_)) (void)preflight::sync_commit_parent(final_path_);
}

}  // namespace halcyonbay::transfer
