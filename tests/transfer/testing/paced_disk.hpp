#pragma once

// A disk for tests of receiving whose writes and syncs the test paces: a FileDisk whose chosen
// operations (a block's write, a file's last sync) go at the pace of the receive's own looks at
// how far the disk got, one look a second, without a clock of the test's own:
//   - moving: each look finds one more piece of the operation taken, on the file's own count;
//   - writing elsewhere: the operation stands still in one call (a journal commit behind data
//     queued before it), while each look finds the disk itself has written something more;
//   - writing back: a write takes all its data at once, then stands still in one call (a
//     write-behind on a slow disk), as a sync does before it counts anything, while each look
//     finds the disk itself has written one more piece of it;
//   - stopped: the operation holds until release(), and each look finds nothing moved.
// An operation nobody looks at, or that nobody releases, goes on after a minute.
// A moving operation ends after `looks` looks, its data then really written or synced.
//
//   testing::PacedDisk paced({testing::PacedDisk::Pace::moving, {.writes = true}, 4});
//   request.disk = paced.disk(std::chrono::seconds(2));
//   ...
//   paced.release();  // before the runtime goes: a stopped operation holds a worker

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/async/stall_watch.hpp"
#include "platform/fs/file.hpp"
#include "transfer/receiver/receive_file.hpp"

namespace halcyonbay::transfer::testing {

class PacedDisk {
 public:
  enum class Pace { moving, writing_elsewhere, writing_back, stopped };
  // Which operations go at the pace; the others go at the real disk's.
  struct Paced {
    bool writes = false;
    bool syncs = false;
  };
  struct Plan {
    Pace pace = Pace::moving;
    Paced paced;
    int looks = 4;          // a moving operation's looks until it ends
    std::size_t times = 1;  // how many operations go at the pace; later ones go at once
    std::size_t after = 0;  // how many operations go at once before the paced ones
  };

  explicit PacedDisk(Plan plan) : state_(std::make_shared<State>(plan)) {}

  FileDisk disk(std::chrono::steady_clock::duration stall_limit) const {
    FileDisk disk;
    disk.stall_limit = stall_limit;
    disk.write = [state = state_](platform::fs::File& file, platform::crypto::ByteView data,
                                  std::uint64_t offset, platform::async::WorkProgress& written) {
      if (!state->plan.paced.writes) return write_in_pieces(file, data, offset, written);
      if (state->plan.pace == Pace::writing_back) {
        auto wrote = file.write_all_at(data.data(), data.size(), offset);
        if (wrote) written.step(data.size());
        (void)state->go(written, data.size());
        state->ended();
        return wrote;
      }
      const std::uint64_t taken = state->go(written, data.size());
      auto wrote = file.write_all_at(data.data(), data.size(), offset);
      if (wrote) written.step(data.size() - taken);
      state->ended();
      return wrote;
    };
    disk.sync = [state = state_](int fd, platform::async::WorkProgress& written) {
      if (!state->plan.paced.syncs) return sync_durably(fd, written);
      struct stat status {};
      (void)::fstat(fd, &status);
      const auto size = static_cast<std::uint64_t>(status.st_size);
      const std::uint64_t taken = state->go(written, size);
      auto synced = platform::fs::sync_fd(fd);
      if (synced) written.step(size - taken);
      state->ended();
      return synced;
    };
    disk.written_by_disk = [state = state_](std::uint64_t) { return state->look(); };
    return disk;
  }

  // Lets a stopped operation, and every later one, go on at once.
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

  // Waits until `count` operations have begun, at most `limit`.
  bool wait_held(std::size_t count, std::chrono::steady_clock::duration limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->held >= count; });
  }

  // Waits until the paced operations have ended, at most `limit`: an operation that outlived
  // the receive writes nothing more afterwards.
  bool wait_ended(std::chrono::steady_clock::duration limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->ends == state_->held; });
  }

  // How many times the receive looked at how far the disk got.
  std::size_t looks() const {
    std::lock_guard lock(state_->mutex);
    return state_->looks;
  }

 private:
  struct State {
    explicit State(Plan p) : plan(p) {}

    // Paces one operation of `bytes`; returns how many of them it counted taken meanwhile.
    std::uint64_t go(platform::async::WorkProgress& written, std::uint64_t bytes) {
      std::unique_lock lock(mutex);
      ++held;
      changed.notify_all();
      if (released || held <= plan.after || held > plan.after + plan.times) return 0;
      // A receive that never looks at its disk, or never ends a file whose disk stopped, gets
      // the operation after a minute instead of hanging the test: it then fails on what it
      // did not show.
      if (plan.pace == Pace::stopped) {
        changed.wait_for(lock, kUnheeded, [&] { return released; });
        return 0;
      }
      current = &written;
      piece = std::max<std::uint64_t>(1, bytes / static_cast<std::uint64_t>(plan.looks + 1));
      left = plan.looks;
      taken = 0;
      changed.wait_for(lock, kUnheeded, [&] { return left == 0 || released; });
      current = nullptr;
      return taken;
    }

    void ended() {
      std::lock_guard lock(mutex);
      ++ends;
      changed.notify_all();
    }

    std::optional<std::uint64_t> look() {
      std::lock_guard lock(mutex);
      ++looks;
      if (current != nullptr && left > 0) {
        --left;
        if (plan.pace == Pace::moving) {
          current->step(piece);
          taken += piece;
        } else {
          reported += piece;
        }
        changed.notify_all();
      }
      if (plan.pace == Pace::writing_elsewhere || plan.pace == Pace::writing_back) return reported;
      return std::nullopt;
    }

    static constexpr std::chrono::seconds kUnheeded{60};
    const Plan plan;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::size_t held = 0;  // operations begun
    std::size_t ends = 0;  // and ended
    std::size_t looks = 0;
    platform::async::WorkProgress* current = nullptr;
    std::uint64_t piece = 1;
    int left = 0;
    std::uint64_t taken = 0;
    std::uint64_t reported = 0;
  };

  std::shared_ptr<State> state_;
};

}  // namespace halcyonbay::transfer::testing
