#pragma once

// Hashes one block on a thread of its own while the caller reads and writes the next, so that a
// large copy costs the slower of hashing and moving data instead of their sum. One block is in
// flight at a time: the caller may reuse a buffer once the block after it has been submitted.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/crypto/sha256.hpp"

namespace halcyonbay::transfer {

class BackgroundHasher {
 public:
  BackgroundHasher();
  // Finishes the block in flight, then ends the thread.
  ~BackgroundHasher();
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  // Waits for the block in flight, then starts feeding `size` bytes at `data` into `sha`. The
  // bytes must stay unchanged until the next submit or wait returns.
  void submit(platform::crypto::Sha256& sha, const std::uint8_t* data, std::size_t size);
  // Returns once no block is in flight.
  void wait();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  platform::crypto::Sha256* sha_ = nullptr;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace halcyonbay::transfer
