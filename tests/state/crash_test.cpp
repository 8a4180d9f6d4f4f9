// A child process saves the state in a loop and is killed at random moments; every load after a
// kill must find a complete save: the last one the child reported, or the one it was finishing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "state/state_fixture.hpp"

namespace halcyonbay::state {
namespace {

using namespace std::chrono_literals;

constexpr int kKills = 100;
constexpr std::size_t kRecords = 100;

std::uint64_t counter_of(const PersistedState& state) {
  return std::stoull(state.display_name.substr(state.display_name.find('-') + 1));
}

// Runs in the child: saves forever, each save with the next counter, reporting each one done.
[[noreturn]] void save_forever(KeelwayState state, std::uint64_t next, int report) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (;; ++next) {
    (void)state->persisted.with_write([&](PersistedState& s) {
      s.display_name = "save-" + std::to_string(next);
      s.history.front().detail = std::string(next % 4096, 'x');  // vary the size
    });
    if (!state.persist()) ::_exit(2);
    if (::write(report, &next, sizeof next) != sizeof next) ::_exit(3);
  }
}

TEST(StateCrash, EveryLoadAfterAKillFindsACompleteSave) {
  testing::StateFixture f;
  PersistedState prepared = testing::state_named(f.key, "save-0");
  for (std::size_t i = 0; i < kRecords; ++i) {
    models::TransferRecord record;
    record.record_id = "record-" + std::to_string(i);
    record.job_id = "job-" + std::to_string(i);
    record.source_name = "Holiday photos " + std::to_string(i);
    record.detail = "Every file was hashed while copying and durably synced";
    prepared.history.push_back(record);
  }
  f.write_state(prepared);

  int kills = 0;
  auto state = f.load();
  ASSERT_TRUE(state) << state.error().message;

  // A save costs a few file-system flushes, from about a millisecond to tens of them depending on
  // the disk: kill anywhere from before the first save to about four saves in, as long as saves
  // take here. Each kill lands at any moment of a save all the same, and the child spends no time
  // on saves far beyond it. Every fourth round first waits for a save to finish, so that saves are
  // made however slowly a loaded machine runs the child.
  const auto timed_from = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(state->persist());
  const auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - timed_from)
                           .count() /
                       3;
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::int64_t> delay_us(0,
                                                       std::max<std::int64_t>(4 * save_us, 1000));
  std::uint64_t loaded = 0;
  for (; kills < kKills; ++kills) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      save_forever(std::move(*state), loaded + 1, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    std::uint64_t reported = loaded, value = 0;
    if (kills % 4 == 3 && ::read(pipe_fds[0], &value, sizeof value) == sizeof value) {
      reported = value;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << WEXITSTATUS(status);

    while (::read(pipe_fds[0], &value, sizeof value) == sizeof value)
      reported = value;
    ::close(pipe_fds[0]);

    // The next round starts from what this load found (and saved again).
    state = f.load();
    ASSERT_TRUE(state) << "after kill " << kills << ": " << state.error().message;
    const PersistedState found = testing::persisted_of(*state);
    const std::uint64_t counter = counter_of(found);
    EXPECT_TRUE(counter == reported || counter == reported + 1)
        << "reported " << reported << ", found " << counter;
    EXPECT_EQ(found.history.size(), kRecords);
    if (counter > 0) {
      EXPECT_EQ(found.history.front().detail, std::string(counter % 4096, 'x'));
    }
    loaded = counter;
  }
  EXPECT_GT(loaded, 0u) << "the child never finished a save";
  std::printf("%d kills, %llu saves\n", kills, static_cast<unsigned long long>(loaded));

  // Damage never happened, so nothing was ever moved aside; stray temporary files are all the
  // crashes may leave, and they are never mistaken for state.
  for (const auto& entry : std::filesystem::directory_iterator(f.data_dir())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "state.json" || name == "state.json.bak" ||
                (name.starts_with(".state.json") && name.ends_with(".tmp")))
        << name;
  }
}

}  // namespace
}  // namespace halcyonbay::state
