/*
 * Counts the claims on each path in one table for the whole process. Claiming, releasing and
 * removing take the same mutex, so a removal and a new claim cannot overlap.
 */
#include "ledger/log_claim.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace halcyonbay::ledger {

namespace {

struct Claims {
  std::mutex mutex;
  std::map<std::filesystem::path, int> held;  // a count: two writers may share a log
};

Claims& claims() {
  static Claims instance;
  return instance;
}

}  // namespace

LogClaim::LogClaim(std::filesystem::path path) : path_(std::move(path)) {
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  ++all.held[path_];
}

// The emptied source path makes the source's release do nothing, so a moved claim is counted down
// once.
LogClaim::LogClaim(LogClaim&& other) noexcept : path_(std::exchange(other.path_, {})) {}

LogClaim& LogClaim::operator=(LogClaim&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

LogClaim::~LogClaim() {
  release();
}

void LogClaim::release() {
  if (path_.empty()) return;
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  if (auto held = all.held.find(path_); held != all.held.end() && --held->second == 0) {
    all.held.erase(held);
  }
  path_.clear();
}

bool remove_unless_claimed(const std::filesystem::path& path, const std::function<bool()>& remove) {
  Claims& all = claims();
  std::lock_guard lock(all.mutex);
  if (all.held.contains(path)) return false;
  // Runs with the mutex held, so remove must not create or release a claim: that would lock it
  // twice.
  return remove();
}

}  // namespace halcyonbay::ledger
