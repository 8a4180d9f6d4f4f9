#pragma once

// Hashes a file on threads of its own while another thread is still writing it, by reading back
// what has been written so far. The writer only says how far the file is written and never waits
// for the digest; the hasher trails behind it and sleeps only when it has caught up. The digest
// is of the bytes that reached the file.
//
// One thread reads and another hashes, a few blocks apart: reading even a cached file costs a
// copy per byte, which would otherwise add to the hash's own time instead of hiding under it.
// The same pair reads a finished file back to its end (`written_to_end`).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/crypto/sha256.hpp"
#include "platform/fs/error.hpp"

namespace halcyonbay::transfer {

class TrailingHasher {
 public:
  // Reads `fd` in blocks of at most `block_bytes`, keeping at most `blocks` of them read ahead of
  // the hash. The descriptor must stay open until finish has returned or the hasher is destroyed.
  TrailingHasher(int fd, std::size_t block_bytes, std::size_t blocks = 8);
  // Stops within one block and ends the threads; a digest not finished is dropped.
  ~TrailingHasher();
  TrailingHasher(const TrailingHasher&) = delete;
  TrailingHasher& operator=(const TrailingHasher&) = delete;

  // The file holds its final bytes from the start up to `end`, which never moves back.
  void written(std::uint64_t end);
  // The file is complete, however long it is: it is read until a read finds its end.
  void written_to_end();
  // Waits until every byte announced is hashed and returns the digest, or the first read error
  // (a file shorter than announced by `written` reads as an I/O error). Nothing may be announced
  // afterwards.
  platform::fs::FsResult<platform::crypto::Sha256Digest> finish();

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
  };

  void read_blocks();
  void hash_blocks();
  bool idle() const;  // with the lock held

  const int fd_;
  const std::size_t block_bytes_;
  std::vector<Block> ring_;       // block n lives in ring_[n % size]
  platform::crypto::Sha256 sha_;  // touched by the hashing thread only, until finish sees it idle
  std::mutex mutex_;
  std::condition_variable to_read_;  // the reader waits for room in the ring or more written
  std::condition_variable to_hash_;  // the hasher waits for a block read
  std::condition_variable done_;     // finish waits for the hasher to catch up
  std::uint64_t written_ = 0;
  bool to_end_ = false;   // read until the file ends, whatever `written_` says
  bool at_end_ = false;   // the reader found the end (to_end_ only)
  std::uint64_t read_ = 0;    // bytes read into blocks
  std::uint64_t hashed_ = 0;  // bytes hashed
  std::uint64_t filled_ = 0;  // blocks read so far
  std::uint64_t taken_ = 0;   // blocks hashed so far
  std::optional<platform::fs::FsError> error_;
  bool stopping_ = false;
  std::atomic<bool> stop_now_ = false;  // read between blocks without the lock
  std::thread reader_;                  // last: start once everything above exists
  std::thread hasher_;
};

}  // namespace halcyonbay::transfer
