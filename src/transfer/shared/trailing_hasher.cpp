/*
 * Runs a thread that reads a file back and feeds SHA-256 up to the offset last announced. Under
 * one mutex the announced offset moves ahead and the hashed offset follows; finish waits until
 * they are equal or a read has failed.
 */
#include "transfer/shared/trailing_hasher.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

namespace halcyonbay::transfer {

namespace fs = platform::fs;

TrailingHasher::TrailingHasher(int fd, std::size_t block_bytes)
    : TrailingHasher(fd, block_bytes, platform::crypto::Sha256(), 0) {}

// With from at 4096 both offsets start at 4096, so finish need not wait if nothing more is
// announced.
TrailingHasher::TrailingHasher(int fd, std::size_t block_bytes, platform::crypto::Sha256 start,
                               std::uint64_t from)
    : fd_(fd),
      block_bytes_(block_bytes),
      sha_(std::move(start)),
      from_(from),
      written_(from),
      hashed_(from),
      thread_([this] { run(); }) {}

TrailingHasher::~TrailingHasher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The flag under the lock ends a sleeping thread; this one ends a busy thread between blocks, so
  // the join is short.
  stop_now_.store(true, std::memory_order_relaxed);
  changed_.notify_all();
  thread_.join();
}

void TrailingHasher::written(std::uint64_t end) {
  {
    std::lock_guard lock(mutex_);
    written_ = end;
  }
  changed_.notify_all();
}

fs::FsResult<platform::crypto::Sha256Digest> TrailingHasher::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return hashed_ == written_ || error_; });
  if (error_) return *error_;
  // The thread published the equal offset after its last update and now has nothing to read, so
  // the digest state can be used here.
  return sha_.finish();
}

void TrailingHasher::run() {
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[block_bytes_]);
  std::uint64_t hashed = from_;
  for (;;) {
    std::uint64_t end = 0;
    {
      std::unique_lock lock(mutex_);
      // Progress is published once per announced stretch, not per block, which keeps the lock out
      // of the read loop.
      if (hashed_ != hashed) {
        hashed_ = hashed;
        changed_.notify_all();
      }
      changed_.wait(lock, [&] { return written_ > hashed || stopping_; });
      if (stopping_) return;
      end = written_;
    }
    while (hashed < end) {
      if (stop_now_.load(std::memory_order_relaxed)) return;
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes_, end - hashed));
      // Reads at an explicit offset, leaving the descriptor's file position alone. A short read is
      // fine: the loop goes on from what arrived.
      const ssize_t got = ::pread(fd_, buffer.get(), size, static_cast<off_t>(hashed));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // Nothing else writes the file below what was announced: an early end is an I/O fault.
        const int code = got < 0 ? errno : EIO;
        std::lock_guard lock(mutex_);
        error_ = fs::os_error(code);
        changed_.notify_all();
        return;
      }
      sha_.update(platform::crypto::ByteView(buffer.get(), static_cast<std::size_t>(got)));
      hashed += static_cast<std::uint64_t>(got);
    }
  }
}

}  // namespace halcyonbay::transfer
