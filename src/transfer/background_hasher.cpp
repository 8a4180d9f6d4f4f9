/*
 * Runs a single worker thread that feeds submitted blocks into a caller's hash, with busy_ passing
 * the block back and forth: submit sets it, run clears it.
 */
#include "transfer/background_hasher.hpp"

namespace halcyonbay::transfer {

BackgroundHasher::BackgroundHasher() : thread_([this] { run(); }) {}

// Waiting for !busy_ before setting stopping_ lets the last block reach its hash before the join.
BackgroundHasher::~BackgroundHasher() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundHasher::submit(platform::crypto::Sha256& sha, const std::uint8_t* data,
                              std::size_t size) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    sha_ = &sha;
    data_ = data;
    size_ = size;
    busy_ = true;
  }
  changed_.notify_all();
}

void BackgroundHasher::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
}

void BackgroundHasher::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return busy_ || stopping_; });
    if (!busy_) return;
    // Hashing runs unlocked; submit cannot replace sha_, data_ or size_ until busy_ is false
    // again.
    lock.unlock();
    sha_->update(platform::crypto::ByteView(data_, size_));
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace halcyonbay::transfer
