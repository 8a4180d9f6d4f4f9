/*
 * Checks when PowerManager takes and releases the idle inhibitor, with FakeSystem counting in
 * place of the real one. A test registers a session and keeps its lease, reports stages through
 * progress, and uses tick to pass on whether sharing is on and to make changed pause or cancel
 * flags count; dropping the lease ends the session. The tests read the counters or the status
 * directly after a call, without waiting, so they rely on acquire and release being finished when
 * that call returns.
 */
#include "power/power_manager.hpp"

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "power/transfer_lease.hpp"

namespace halcyonbay::power {
namespace {

// The system's inhibitor as a counter: how often it was taken, how many are held now, and a
// refusal to answer with instead.
struct FakeSystem {
  // Rises with each successful acquisition and never falls, so it reveals a release and retake
  // that held alone would hide.
  int taken = 0;
  int held = 0;
  std::optional<std::string> refusal;

  // The callback and the assertions it hands out keep a pointer to this object, so it must outlive
  // the manager and whatever the manager holds.
  Acquire acquire() {
    return [this]() -> Result<Assertion> {
      // A refusal returns before the counters move, so a refused attempt leaves taken unchanged.
      if (refusal) return fail(*refusal);
      ++taken;
      ++held;
      // The int only gives the assertion something non-null to own. The deleter beside it lowers
      // held when the manager lets go.
      return Assertion(new int(0), [this](void* p) {
        delete static_cast<int*>(p);
        --held;
      });
    };
  }
};

class KeepAwake : public ::testing::Test {
 protected:
  std::shared_ptr<PowerManager> manager(bool enabled) {
    return PowerManager::make(enabled, system.acquire());
  }
  PowerStatus status(bool enabled, bool active, std::optional<std::string> error = {}) {
    return PowerStatus{enabled, active, std::move(error)};
  }
  // As a fixture member it is destroyed after the locals of the test body, so leases and managers
  // that end there can still lower held.
  FakeSystem system;
};

TEST_F(KeepAwake, OffNeverTakesTheInhibitorWhateverRuns) {
  auto power = manager(false);
  power->tick(true);
  auto send = power->begin("s", "Sent", state::JobControl{});
  auto copy = power->begin("c", "Local");
  power->progress("s", "Sent", "Transferring");
  power->progress("c", "Local", "Preparing");
  // Both sessions are in stages that would hold the inhibitor if the setting were on. Checking
  // taken instead of held rules out even a brief acquisition.
  EXPECT_EQ(system.taken, 0);
  EXPECT_EQ(power->status(), status(false, false));
}

TEST_F(KeepAwake, NetworkTransfersNeedASharingSessionLocalCopiesDoNot) {
  auto power = manager(true);
  auto send = power->begin("s", "Sent", state::JobControl{});
  power->progress("s", "Sent", "Transferring");
  // No tick has come yet, so the manager does not assume that sharing is on.
  EXPECT_EQ(system.held, 0);
  power->tick(true);
  EXPECT_EQ(system.held, 1);
  power->tick(false);
  EXPECT_EQ(system.held, 0);

  auto copy = power->begin("c", "Local");
  // Sharing is off since the last tick and the send is still registered, so the inhibitor held now
  // is due to the local copy alone.
  power->progress("c", "Local", "Preparing");
  EXPECT_EQ(system.held, 1);
  EXPECT_EQ(power->status(), status(true, true));
}

TEST_F(KeepAwake, FollowsStagesPauseCancelAndTheLeaseEnd) {
  auto power = manager(true);
  power->tick(true);
  state::JobControl job;
  auto lease = std::make_optional(power->begin("s", "Sent", job));
  EXPECT_EQ(system.held, 0) << "registered is not active";

  struct Step {
    const char* what;
    std::function<void()> act;
    int held;
  };
  // The steps build on each other and cannot be reordered: each begins with the state the previous
  // one left. "Completed" in the other direction must leave the send untouched, although the id is
  // the same.
  const Step steps[] = {
      {"checking", [&] { power->progress("s", "Sent", "Checking"); }, 1},
      {"another direction", [&] { power->progress("s", "Received", "Completed"); }, 1},
      {"paused, then tick",
       [&] {
         // The store only changes a flag; the manager acts on it at the tick that follows.
         job.paused->store(true);
         power->tick(true);
       },
       0},
      {"resumed, then tick",
       [&] {
         job.paused->store(false);
         power->tick(true);
       },
       1},
      {"final verification", [&] { power->progress("s", "Sent", "Final verification"); }, 0},
      {"transferring again", [&] { power->progress("s", "Sent", "Transferring"); }, 1},
      {"cancelled, then tick",
       [&] {
         // Unlike a pause, a cancel is final: the next step reports an active stage and held stays
         // 0.
         job.cancelled->store(true);
         power->tick(true);
       },
       0},
      {"a stage cannot undo a cancel", [&] { power->progress("s", "Sent", "Transferring"); }, 0},
      {"lease dropped", [&] { lease.reset(); }, 0},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(system.held, step.held) << step.what;
  }
  // One acquisition each for "checking", "resumed" and "transferring again". A needless release
  // and retake in any other step would make it more than three.
  EXPECT_EQ(system.taken, 3);
}

TEST_F(KeepAwake, HoldsOneInhibitorForManySessions) {
  auto power = manager(true);
  power->tick(true);
  // Two sessions with the same id and direction stay separate, so dropping the first lease must
  // not end the second.
  auto first = std::make_optional(power->begin("r", "Received"));
  auto second = std::make_optional(power->begin("r", "Received"));
  // One report reaches every session of the transfer and direction.
  power->progress("r", "Received", "Transferring");
  EXPECT_EQ(power->active_sessions(), 2u);
  EXPECT_EQ(system.taken, 1);
  first.reset();
  EXPECT_EQ(system.held, 1);
  second.reset();
  EXPECT_EQ(system.held, 0);
}

// A receive's connection keeps a provisional session in "Preparing" for its whole run, so the
// machine stays awake through the job's own stages until the connection ends.
TEST_F(KeepAwake, AReceiveStaysAwakeUntilItsConnectionEnds) {
  auto power = manager(true);
  power->tick(true);
  auto connection = std::make_optional(power->begin("provisional", "Received"));
  power->progress("provisional", "Received", "Preparing");
  auto job = std::make_optional(power->begin("job", "Received"));
  power->progress("job", "Received", "Checking");
  // For a lone session "Final verification" releases the inhibitor, as the step table above shows.
  // That held stays 1 here is due to the connection's session.
  for (const char* stage : {"Transferring", "Final verification", "Completed"}) {
    power->progress("job", "Received", stage);
    EXPECT_EQ(system.held, 1) << stage;
  }
  job.reset();
  EXPECT_EQ(system.held, 1);
  connection.reset();
  EXPECT_EQ(system.held, 0);
}

TEST_F(KeepAwake, AFailureIsShownNotRetriedWhileNeededAndForgottenAfterwards) {
  log::Capture capture;
  system.refusal = "The system power manager rejected the power request (denied)";
  auto power = manager(true);
  auto copy = std::make_optional(power->begin("c", "Local"));
  power->progress("c", "Local", "Preparing");
  // The one attempt failed: keep-awake is on but not active, and the refusal is passed on word for
  // word.
  EXPECT_EQ(power->status(), status(true, false, system.refusal));
  EXPECT_TRUE(capture.contains(log::Level::warning, "power",
                               "Keep-awake unavailable: The system power manager rejected"));

  // The system would now agree, but the recorded failure blocks another attempt for as long as the
  // copy needs the inhibitor.
  system.refusal.reset();
  power->progress("c", "Local", "Transferring");
  EXPECT_EQ(system.taken, 0) << "no retry while the need lasts";

  // Setting keep-awake again clears the failure and tries at once.
  power->set_enabled(true);
  EXPECT_EQ(power->status(), status(true, true));

  // The inhibitor is already held, so the new refusal goes unnoticed until the next acquisition.
  // Ending the copy therefore leaves a status without an error.
  system.refusal = "again";
  copy.reset();
  EXPECT_EQ(power->status(), status(true, false));
  // A new session is a new need, which allows one fresh attempt, and that one meets the refusal.
  auto next = power->begin("d", "Local");
  power->progress("d", "Local", "Preparing");
  EXPECT_EQ(power->status(), status(true, false, std::string("again")));
  // Assigning an empty lease ends the session that next stood for.
  next = {};
  EXPECT_EQ(power->status(), status(true, false)) << "the need lapsed, so the error went";
}

TEST_F(KeepAwake, TurningTheSettingOffReleasesAtOnce) {
  auto power = manager(true);
  auto copy = power->begin("c", "Local");
  power->progress("c", "Local", "Transferring");
  EXPECT_EQ(system.held, 1);
  // The lease is still alive and its stage still active, so the release comes from the setting
  // alone.
  power->set_enabled(false);
  EXPECT_EQ(system.held, 0);
  EXPECT_EQ(power->status(), status(false, false));
}

TEST(KeepAwakeLease, OutlivesNothingAndBeginsWithoutAManagerEmpty) {
  // Id 0 marks an empty lease, so callers need no special case when there is no manager.
  EXPECT_EQ(begin(nullptr, "j", "Local").id(), 0u);
  FakeSystem system;
  auto power = PowerManager::make(true, system.acquire());
  TransferLease lease = begin(power, "j", "Local", state::JobControl{});
  TransferLease moved = std::move(lease);
  power->progress("j", "Local", "Transferring");
  EXPECT_EQ(system.held, 1);
  // If the move left the id behind in lease, this assignment would end the session that moved now
  // owns, and held would drop to 0.
  lease = {};  // the moved-from lease ends nothing
  EXPECT_EQ(system.held, 1);
  moved = {};
  EXPECT_EQ(system.held, 0);
}

}  // namespace
}  // namespace halcyonbay::power
