#pragma once

// The one rule by which a wait on a disk tells a disk that works, however slowly, from one that
// has stopped (a hung network mount, a removed disk stuck in a sync): the work's count of steps
// must move within a limit. The clock starts when a worker takes the work up, not when it is
// queued: waiting for a free worker is not a stalled disk.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "common/format.hpp"
#include "common/result.hpp"

namespace halcyonbay::platform::async {

// How far one piece of blocking work has got, shared by the work and whoever waits for it.
class WorkProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // A worker took the work up.
  void begin() { began_at_.store(Clock::now().time_since_epoch().count()); }
  // One step done, or `count` of them (bytes written, entries checked).
  void step(std::uint64_t count = 1) { steps_.fetch_add(count, std::memory_order_relaxed); }

  std::uint64_t steps() const { return steps_.load(std::memory_order_relaxed); }
  // When a worker took the work up; none while it waits for one.
  std::optional<Clock::time_point> began_at() const {
    const Clock::rep began = began_at_.load();
    if (began == kWaiting) return std::nullopt;
    return Clock::time_point(Clock::duration(began));
  }

 private:
  static constexpr Clock::rep kWaiting = Clock::duration::min().count();
  std::atomic<std::uint64_t> steps_{0};
  std::atomic<Clock::rep> began_at_{kWaiting};
};

// Tells work that moves from work stuck in one call, from a count of its steps looked at now and
// then: once the count has not changed for `limit`, the work counts as stalled.
class StallWatch {
 public:
  StallWatch(std::uint64_t steps, std::chrono::steady_clock::duration limit)
      : steps_(steps), moved_at_(std::chrono::steady_clock::now()), limit_(limit) {}

  // Fails with "The disk has not answered for {} s" once `steps` has stood still for the limit.
  Status look(std::uint64_t steps) {
    const auto now = std::chrono::steady_clock::now();
    if (steps != steps_) {
      steps_ = steps;
      moved_at_ = now;
    } else if (now - moved_at_ >= limit_) {
      return fail(
          format("The disk has not answered for {} s",
                 std::chrono::duration_cast<std::chrono::seconds>(now - moved_at_).count()));
    }
    return {};
  }

  // As look(steps) for work on the blocking pool, whose clock runs only from when it began.
  Status look(const WorkProgress& work) {
    const auto began = work.began_at();
    if (!began) return {};
    if (*began > moved_at_) moved_at_ = *began;
    return look(work.steps());
  }

 private:
  std::uint64_t steps_;
  std::chrono::steady_clock::time_point moved_at_;
  std::chrono::steady_clock::duration limit_;
};

}  // namespace halcyonbay::platform::async
