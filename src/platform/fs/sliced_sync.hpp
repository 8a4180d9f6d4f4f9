#pragma once

// Making a file durable on a disk that takes writes into memory at once and writes them out slowly
// (a USB 1.1 stick, a share over weak Wi-Fi, an encrypted or throttled disk): one fsync of it may
// wait minutes and shows nothing meanwhile. Writing its data out slice by slice first shows how far
// the disk got, so that a wait on it can tell a slow disk from one that has stopped. Slices follow
// the disk's pace (SliceSize): a page on the slowest disk a user may have (tens of KB/s, or less),
// so that its count moves many times within any stall limit, and many megabytes on a fast one, so
// that it makes few calls.

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/fs/error.hpp"

namespace halcyonbay::platform::fs {

// The size of the next slice of a long piece of disk work (a sync, a large write, a read), from
// how long the last one took: it starts at a page, doubles while slices take less than kQuick, up
// to kLargest or the caller's own largest (what it handles at a time: a slice that grew past it
// would take as many slow slices to come down again), and halves while they take more than
// kSlow, down to a page again.
class SliceSize {
 public:
  static constexpr std::uint64_t kSmallest = 4'096;
  static constexpr std::uint64_t kLargest = 64 * 1'048'576;
  static constexpr std::chrono::milliseconds kQuick{250};
  static constexpr std::chrono::milliseconds kSlow{1'000};

  SliceSize() = default;
  // `largest`: a power of two from kSmallest to kLargest.
  explicit SliceSize(std::uint64_t largest) : largest_(largest) {}

  std::uint64_t bytes() const { return bytes_; }
  void took(std::chrono::steady_clock::duration duration) {
    if (duration < kQuick && bytes_ < largest_) bytes_ *= 2;
    if (duration > kSlow && bytes_ > kSmallest) bytes_ /= 2;
  }

 private:
  std::uint64_t largest_ = kLargest;
  std::uint64_t bytes_ = kSmallest;
};

// Hands `bytes` of the file open at `fd` from `offset` to the disk without waiting, in requests of
// at most `piece`: a disk counts a request written only once the whole of it is, and a disk of
// tens of KB/s writes a kWriteBackPiece well within any stall limit. A caller that knows the
// disk's pace (SliceSize) asks for pieces of a slice, which a fast disk takes in larger requests.
// False where the file cannot be written out by range (not a regular file); write errors are left
// to the sync.
inline constexpr std::uint64_t kWriteBackPiece = 131'072;
bool start_write_back(int fd, std::uint64_t offset, std::uint64_t bytes,
                      std::uint64_t piece = kWriteBackPiece);

// Waits until `bytes` of the file open at `fd` from `offset` are on the disk, handing it whatever
// of them it does not have yet. A write error reported here is not reported again by a later
// sync: the caller must fail on it.
FsStatus wait_written_back(int fd, std::uint64_t offset, std::uint64_t bytes);

// Forces the data and metadata of the file open at `fd` to stable storage, as sync_fd does. A
// file larger than a page is first written out in slices (SliceSize), each waited for before the
// next, with `slice_written(bytes)` after each; the disk gets all of the file's data at once, so
// it never waits between slices. Retried when interrupted.
FsStatus sync_in_slices(int fd, const std::function<void(std::uint64_t bytes)>& slice_written);

// How a writer makes the file open at `fd` durable when its caller chooses: sync_fd where none is
// given, or sync_in_slices counting the disk's progress where someone waits on it.
using FileSync = std::function<FsStatus(int fd)>;

}  // namespace halcyonbay::platform::fs
