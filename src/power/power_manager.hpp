#pragma once

// The keep-awake manager: it follows the status of every running job and knows whether the
// machine should be kept awake now. Holding the system's idle-sleep inhibitor is added on top of
// this bookkeeping; nothing here calls the system yet.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace halcyonbay::power {

class PowerManager {
 public:
  // A shared manager with no jobs and no inhibitor held; `keep_awake` is the user's setting.
  static std::shared_ptr<PowerManager> make(bool keep_awake);

  explicit PowerManager(bool keep_awake) : keep_awake_(keep_awake) {}
  PowerManager(const PowerManager&) = delete;
  PowerManager& operator=(const PowerManager&) = delete;

  // Records the status a job reported last; `direction` is "Sent", "Received" or "Local".
  void progress(std::string_view job_id, std::string_view direction, std::string_view status);
  // Forgets a job that ended.
  void finish(std::string_view job_id);

  bool keep_awake() const;
  void set_keep_awake(bool keep_awake);

  // How many jobs last reported "Checking", "Preparing" or "Transferring".
  std::size_t active_jobs() const;
  // Whether the machine should be kept awake now: the setting is on and some job is active.
  bool wants_awake() const;

  // The statuses during which a job counts as active.
  static bool is_active_status(std::string_view status);

 private:
  struct Job {
    std::string direction;
    std::string status;
  };

  mutable std::mutex mutex_;
  bool keep_awake_;
  std::map<std::string, Job, std::less<>> jobs_;
};

}  // namespace halcyonbay::power
