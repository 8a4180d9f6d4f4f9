#pragma once

// One job's keep-awake session for its whole run: registered when the job starts (inactive until
// the job reports an active stage) and forgotten when the lease is dropped, on every path.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "power/power_manager.hpp"

namespace halcyonbay::power {

class TransferLease {
 public:
  TransferLease() = default;
  TransferLease(std::shared_ptr<PowerManager> manager, std::string job_id)
      : manager_(std::move(manager)), job_id_(std::move(job_id)) {}
  TransferLease(TransferLease&& other) noexcept
      : manager_(std::move(other.manager_)), job_id_(std::move(other.job_id_)) {}
  TransferLease& operator=(TransferLease&& other) noexcept {
    if (this != &other) {
      release();
      manager_ = std::move(other.manager_);
      job_id_ = std::move(other.job_id_);
    }
    return *this;
  }
  TransferLease(const TransferLease&) = delete;
  TransferLease& operator=(const TransferLease&) = delete;
  ~TransferLease() { release(); }

 private:
  void release() {
    if (manager_) manager_->finish(job_id_);
    manager_.reset();
  }

  std::shared_ptr<PowerManager> manager_;
  std::string job_id_;
};

// Registers `job_id` under `label` ("Sent", "Received" or "Local") with a stage that keeps nothing
// awake; the job's progress reports make it active. A null manager gives an empty lease.
inline TransferLease begin(const std::shared_ptr<PowerManager>& manager, std::string job_id,
                           std::string_view label) {
  if (!manager) return {};
  manager->progress(job_id, label, "Registered");
  return TransferLease(manager, std::move(job_id));
}

}  // namespace halcyonbay::power
