/*
 * Computes a SHA-256 digest on two threads that pass blocks through a ring. The reader fills the
 * slot at `filled_`, the hasher empties the slot at `taken_`, and both counters only grow, under
 * `mutex_`. Announcements move `written_` or `to_end_` and wake the reader; `finish` sleeps on
 * `done_` until nothing is left to hash or a read has failed.
 */
#include "transfer/trailing_hasher.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace halcyonbay::transfer {

namespace fs = platform::fs;

namespace {

// A file read to its end may not be in memory: the kernel is asked for this much beyond the
// reads, in steps of half of it, so that the disk streams while earlier blocks are hashed.
constexpr std::uint64_t kReadAheadBytes = 16 << 20;

}  // namespace

TrailingHasher::TrailingHasher(int fd, std::size_t block_bytes, std::size_t blocks)
    : fd_(fd),
      block_bytes_(block_bytes),
      ring_([&] {
        // At least one slot: the slot index is taken modulo the ring size, and an empty ring would
        // never have room.
        std::vector<Block> ring(std::max<std::size_t>(blocks, 1));
        for (Block& block : ring)
          block.bytes.reset(new std::uint8_t[block_bytes]);
        return ring;
      }()),
      reader_([this] { read_blocks(); }),
      hasher_([this] { hash_blocks(); }) {}

TrailingHasher::~TrailingHasher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_now_.store(true, std::memory_order_relaxed);
  to_read_.notify_all();
  to_hash_.notify_all();
  reader_.join();
  hasher_.join();
}

void TrailingHasher::written(std::uint64_t end) {
  {
    std::lock_guard lock(mutex_);
    written_ = end;
  }
  to_read_.notify_one();
}

void TrailingHasher::written_to_end() {
  {
    std::lock_guard lock(mutex_);
    to_end_ = true;
  }
  to_read_.notify_one();
}

bool TrailingHasher::idle() const {
  // An empty ring is not enough: with 100 bytes announced and 60 read and hashed, more is to come.
  // Read to the end, the length is unknown, so `at_end_` replaces the byte count.
  return taken_ == filled_ && (to_end_ ? at_end_ : hashed_ == written_);
}

fs::FsResult<platform::crypto::Sha256Digest> TrailingHasher::finish() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return idle() || error_; });
  if (error_) return *error_;
  return sha_.finish();
}

void TrailingHasher::read_blocks() {
  std::uint64_t asked = 0;  // how far the kernel was asked to read ahead
  for (;;) {
    std::uint64_t from = 0;
    std::size_t size = 0;
    bool to_end = false;
    Block* block = nullptr;
    {
      std::unique_lock lock(mutex_);
      to_read_.wait(lock, [this] {
        return stopping_ || (filled_ - taken_ < ring_.size() && !at_end_ &&
                             (to_end_ || written_ > read_));
      });
      if (stopping_) return;
      from = read_;
      to_end = to_end_;
      size = to_end ? block_bytes_
                    : static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes_, written_ - read_));
      block = &ring_[filled_ % ring_.size()];
    }
    // From offset 0 the first 16 MiB are asked for. The next request comes once `from` passes 8
    // MiB, and starts at 16 MiB, so no range is asked for twice.
    if (to_end && asked < from + kReadAheadBytes / 2) {
      (void)::posix_fadvise(fd_, static_cast<off_t>(std::max(asked, from)),
                            static_cast<off_t>(from + kReadAheadBytes - std::max(asked, from)),
                            POSIX_FADV_WILLNEED);
      asked = from + kReadAheadBytes;
    }
    ssize_t got = 0;
    do {
      if (stop_now_.load(std::memory_order_relaxed)) return;
      // Read without the lock: the hasher cannot reach this slot until `filled_` grows. A short
      // read is fine, as `read_` moves by what was got.
      got = ::pread(fd_, block->bytes.get(), size, static_cast<off_t>(from));
    } while (got < 0 && errno == EINTR);
    const int code = got < 0 ? errno : 0;
    {
      std::lock_guard lock(mutex_);
      if (got == 0 && to_end) {
        at_end_ = true;
        // The hasher may have emptied the ring before the end was found, and then it will not wake
        // `finish` itself.
        if (idle()) done_.notify_all();
        continue;
      }
      if (got <= 0) {
        // Nothing else writes the file below what was announced: an early end is an I/O fault.
        error_ = fs::os_error(got < 0 ? code : EIO);
        done_.notify_all();
        return;
      }
      block->size = static_cast<std::size_t>(got);
      read_ += block->size;
      ++filled_;
    }
    to_hash_.notify_one();
  }
}

void TrailingHasher::hash_blocks() {
  for (;;) {
    const Block* block = nullptr;
    {
      std::unique_lock lock(mutex_);
      to_hash_.wait(lock, [this] { return stopping_ || filled_ > taken_; });
      if (stopping_) return;
      block = &ring_[taken_ % ring_.size()];
    }
    if (stop_now_.load(std::memory_order_relaxed)) return;
    // The slot stays the hasher's until `taken_` grows, so the reader cannot overwrite it
    // meanwhile.
    sha_.update(platform::crypto::ByteView(block->bytes.get(), block->size));
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      hashed_ += block->size;
      ++taken_;
      done = idle();
    }
    to_read_.notify_one();
    if (done) done_.notify_all();
  }
}

}  // namespace halcyonbay::transfer
