#include "power/power_manager.hpp"

#include <algorithm>

namespace halcyonbay::power {

std::shared_ptr<PowerManager> PowerManager::make(bool keep_awake) {
  return std::make_shared<PowerManager>(keep_awake);
}

bool PowerManager::is_active_status(std::string_view status) {
  return status == "Checking" || status == "Preparing" || status == "Transferring";
}

void PowerManager::progress(std::string_view job_id, std::string_view direction,
                            std::string_view status) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = jobs_.try_emplace(std::string(job_id));
  it->second.direction = direction;
  it->second.status = status;
}

void PowerManager::finish(std::string_view job_id) {
  std::lock_guard lock(mutex_);
  if (auto it = jobs_.find(job_id); it != jobs_.end()) jobs_.erase(it);
}

bool PowerManager::keep_awake() const {
  std::lock_guard lock(mutex_);
  return keep_awake_;
}

void PowerManager::set_keep_awake(bool keep_awake) {
  std::lock_guard lock(mutex_);
  keep_awake_ = keep_awake;
}

std::size_t PowerManager::active_jobs() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(jobs_.begin(), jobs_.end(), [](const auto& job) {
    return is_active_status(job.second.status);
  }));
}

bool PowerManager::wants_awake() const {
  std::lock_guard lock(mutex_);
  return keep_awake_ && std::any_of(jobs_.begin(), jobs_.end(), [](const auto& job) {
           return is_active_status(job.second.status);
         });
}

}  // namespace halcyonbay::power
