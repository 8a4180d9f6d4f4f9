#pragma once

// The stop flag of a receive's blocking disk work (checkpoint re-checks, hashes, the final
// verification). Blocking work cannot be interrupted from outside, so it reads a shared flag
// before every unit of work; the owner's handle sets the flag when it goes, on every path, so
// work whose result nobody waits for any more ends at its next check.

#include <atomic>
#include <memory>

namespace halcyonbay::transfer {

class StopDiskWork {
 public:
  StopDiskWork() = default;
  StopDiskWork(const StopDiskWork&) = delete;
  StopDiskWork& operator=(const StopDiskWork&) = delete;
  ~StopDiskWork() { stop(); }

  // What a blocking task keeps and reads.
  std::shared_ptr<const std::atomic<bool>> flag() const { return flag_; }
  void stop() { flag_->store(true); }
  bool stopped() const { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace halcyonbay::transfer
