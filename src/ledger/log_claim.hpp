#pragma once

// The logs that writers of this process hold. A log that a retried job has just reopened still
// ends with the earlier attempt's trailer and keeps its old time until the new attempt's first
// entry is flushed, so it looks closed and old; pruning must pass it by, or the writer would go
// on writing into a removed file and every earlier attempt would be lost with it.

#include <filesystem>
#include <functional>

namespace halcyonbay::ledger {

// Marks one log as held by a writer for as long as the claim lives.
class LogClaim {
 public:
  LogClaim() = default;
  explicit LogClaim(std::filesystem::path path);
  LogClaim(LogClaim&& other) noexcept;
  LogClaim& operator=(LogClaim&& other) noexcept;
  LogClaim(const LogClaim&) = delete;
  LogClaim& operator=(const LogClaim&) = delete;
  ~LogClaim();

 private:
  void release();

  std::filesystem::path path_;  // empty: nothing claimed
};

// Calls `remove` for `path` unless a writer holds that log, so that no writer can claim the log
// between the decision and the removal. True when `remove` was called and answered true.
bool remove_unless_claimed(const std::filesystem::path& path, const std::function<bool()>& remove);

}  // namespace halcyonbay::ledger
