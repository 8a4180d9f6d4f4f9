#pragma once

// One transfer's keep-awake session for its whole run: registered when the transfer starts and
// ended when the lease is dropped, on every path (success, failure, cancellation, a dropped task).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "power/power_manager.hpp"

namespace halcyonbay::power {

class TransferLease {
 public:
  TransferLease() = default;
  TransferLease(std::shared_ptr<PowerManager> manager, std::uint64_t id)
      : manager_(std::move(manager)), id_(id) {}
  TransferLease(TransferLease&& other) noexcept
      : manager_(std::move(other.manager_)), id_(other.id_) {}
  TransferLease& operator=(TransferLease&& other) noexcept {
    if (this != &other) {
      release();
      manager_ = std::move(other.manager_);
      id_ = other.id_;
    }
    return *this;
  }
  TransferLease(const TransferLease&) = delete;
  TransferLease& operator=(const TransferLease&) = delete;
  ~TransferLease() { release(); }

  std::uint64_t id() const { return id_; }

 private:
  void release() {
    if (manager_) manager_->end(id_);
    manager_.reset();
  }

  std::shared_ptr<PowerManager> manager_;
  std::uint64_t id_ = 0;
};

// Registers `job_id` under `label` ("Sent", "Received" or "Local"); the job's progress reports make
// it active. A null manager gives an empty lease.
inline TransferLease begin(const std::shared_ptr<PowerManager>& manager, std::string job_id,
                           std::string_view label,
                           std::optional<state::JobControl> job = std::nullopt) {
  if (!manager) return {};
  return manager->begin(std::move(job_id), std::string(label), std::move(job));
}

}  // namespace halcyonbay::power
