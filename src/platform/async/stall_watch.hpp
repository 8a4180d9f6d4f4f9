#pragma once

// The one rule by which a wait on a disk tells a disk that works, however slowly, from one that
// has stopped (a hung network mount, a removed disk stuck in a sync, a frozen filesystem): the
// work's count of steps must move within a limit. The clock starts when a worker takes the work
// up; until then, the work waits for a free worker, and that wait follows the pool: it moves while
// the pool's calls return, and stands still once every thread is held by a disk that does not
// answer, which ends it like any other wait on a disk that stopped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The sentence of a wait given up on a disk that made no progress for `stood`: "The disk has not
// answered for 30 s", or, with the disk named by a folder on it, "The disk of /media/Backup has not
// answered for 30 s".
inline std::string disk_not_answering(std::string_view disk,
                                      std::chrono::steady_clock::duration stood) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stood).count();
  if (disk.empty()) return format("The disk has not answered for {} s", seconds);
  return format("The disk of {} has not answered for {} s", disk, seconds);
}

// Where a stall watch reads the time: the steady clock, unless a test moves one by hand.
using StallClock = std::function<std::chrono::steady_clock::time_point()>;

// Tells work that moves from work stuck in one call, from a count of its steps looked at now and
// then: once the count has not changed for `limit`, the work counts as stalled.
class StallWatch {
 public:
  // `disk` names the disk in the sentence (a folder on it); empty: "The disk".
  StallWatch(std::uint64_t steps, std::chrono::steady_clock::duration limit, std::string disk = {},
             StallClock clock = {})
      : clock_(std::move(clock)),
        steps_(steps),
        moved_at_(now()),
        limit_(limit),
        disk_(std::move(disk)) {}

  // Fails with disk_not_answering once `steps` has stood still for the limit.
  Status look(std::uint64_t steps) {
    const auto at = now();
    if (steps != steps_) {
      steps_ = steps;
      moved_at_ = at;
    } else if (at - moved_at_ >= limit_) {
      return fail(disk_not_answering(disk_, at - moved_at_));
    }
    return {};
  }

  // As look(steps) for work on the blocking pool; the watch was made with the pool's count of
  // returned calls (Runtime::blocking_returned). While the work waits for a free worker, that
  // count, `pool_returned` now, is its progress; from the first look that finds a worker has
  // taken it up, its own steps, with `elsewhere` (what its disk wrote for others meanwhile), are.
  Status look(const WorkProgress& work, std::uint64_t pool_returned, std::uint64_t elsewhere = 0) {
    if (!began_ && work.began_at()) {
      began_ = true;
      steps_ = work.steps() + elsewhere;
      moved_at_ = now();
      return {};
    }
    return look(began_ ? work.steps() + elsewhere : pool_returned);
  }

 private:
  std::chrono::steady_clock::time_point now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
  }

  StallClock clock_;
  std::uint64_t steps_;
  std::chrono::steady_clock::time_point moved_at_;
  std::chrono::steady_clock::duration limit_;
  std::string disk_;
  bool began_ = false;
};

}  // namespace halcyonbay::platform::async
