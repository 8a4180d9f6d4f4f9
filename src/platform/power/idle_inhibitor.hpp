#pragma once

// Keeping the machine from idle sleep through systemd-logind: an "idle" inhibitor lock in block
// mode, taken over D-Bus. logind hands back a file descriptor; the lock lasts exactly as long as
// that descriptor stays open, so releasing it is closing it (and a crashed process releases it
// too). The descriptor is close-on-exec, so no child process keeps the machine awake.

#include <chrono>
#include <string>

#include "common/result.hpp"

namespace halcyonbay::platform::power {

// Owns one descriptor; closes it when destroyed.
class InhibitorFd {
 public:
  explicit InhibitorFd(int fd) : fd_(fd) {}
  InhibitorFd(InhibitorFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InhibitorFd& operator=(InhibitorFd&&) = delete;
  InhibitorFd(const InhibitorFd&) = delete;
  ~InhibitorFd();
  int get() const { return fd_; }

 private:
  int fd_;
};

struct IdleInhibitRequest {
  std::string who = "Halcyonbay";
  std::string why = "Halcyonbay active file transfer";
  // The bus to ask: empty for the system bus, else a D-Bus address (tests run their own).
  std::string bus_address;
  // The whole exchange, connecting included, ends within this time.
  std::chrono::milliseconds timeout{2000};
};

// Takes the inhibitor. Fails with "Could not reach the system power manager ({})" when there is
// no bus or no logind on it, and "The system power manager rejected the power request ({})"
// when logind answered with an error; the system's own text is in the braces.
Result<InhibitorFd> inhibit_idle(const IdleInhibitRequest& request);

}  // namespace halcyonbay::platform::power
