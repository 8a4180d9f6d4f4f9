#pragma once

// Hashes a file on a thread of its own while another thread is still writing it, by reading back
// what has been written so far. The writer only says how far the file is written and never waits
// for the digest; the hasher trails behind it and sleeps only when it has caught up. The digest
// is of the bytes that reached the file.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/crypto/sha256.hpp"
#include "platform/fs/error.hpp"

namespace halcyonbay::transfer {

class TrailingHasher {
 public:
  // Reads `fd` in blocks of at most `block_bytes`. The descriptor must stay open until finish has
  // returned or the hasher is destroyed.
  TrailingHasher(int fd, std::size_t block_bytes);
  // Goes on from `start`, the digest state of the file's first `from` bytes, which it never reads.
  TrailingHasher(int fd, std::size_t block_bytes, platform::crypto::Sha256 start,
                 std::uint64_t from);
  // Stops within one block and ends the thread; a digest not finished is dropped.
  ~TrailingHasher();
  TrailingHasher(const TrailingHasher&) = delete;
  TrailingHasher& operator=(const TrailingHasher&) = delete;

  // The file holds its final bytes from the start up to `end`, which never moves back.
  void written(std::uint64_t end);
  // Waits until every byte announced is hashed and returns the digest, or the first read error
  // (a file shorter than announced reads as an I/O error). Nothing may be announced afterwards.
  platform::fs::FsResult<platform::crypto::Sha256Digest> finish();

 private:
  void run();

  const int fd_;
  const std::size_t block_bytes_;
  platform::crypto::Sha256 sha_;  // touched by the thread only, until finish sees it idle
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::uint64_t from_;  // where the thread starts reading
  std::uint64_t written_ = 0;
  std::uint64_t hashed_ = 0;
  std::optional<platform::fs::FsError> error_;
  bool stopping_ = false;
  std::atomic<bool> stop_now_ = false;  // read between blocks without the lock
  std::thread thread_;                  // last: starts once everything above exists
};

}  // namespace halcyonbay::transfer
