/*
 * Tests locks that refuse further use once a holder was left by an exception, since the guarded
 * value may be half changed. The first tests use bare locks to settle what poisons: a writer or a
 * mutex holder that throws does, while a reader that throws or a function that returns a failure
 * does not. The last three use a loaded KeelwayState and check that its methods return the lock's
 * sentence as an ordinary error.
 */
#include "state/poisonable_lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "state/state_fixture.hpp"

namespace halcyonbay::state {
namespace {

// A type of its own, so that EXPECT_THROW and the catch clauses match this exception and no other
// runtime_error.
struct Boom : std::runtime_error {
  Boom() : std::runtime_error("boom") {}
};

TEST(PoisonableRwLock, AWriterThatThrowsPoisonsItForGood) {
  PoisonableRwLock<std::vector<int>> lock("List lock poisoned", {1});
  // with_write lets the exception through to its caller; the poisoning shows only in later calls,
  // which return the constructor's text as an error and do not throw.
  EXPECT_THROW(lock.with_write([](std::vector<int>& v) {
    v.push_back(2);
    throw Boom();
  }),
               Boom);
  EXPECT_TRUE(lock.is_poisoned());
  EXPECT_EQ(lock.read().error().message, "List lock poisoned");
  EXPECT_EQ(lock.write().error().message, "List lock poisoned");
  EXPECT_EQ(lock.with_read([](const auto& v) { return v.size(); }).error().message,
            "List lock poisoned");
  EXPECT_EQ(lock.snapshot().error().message, "List lock poisoned");
}

// A reader sees the value as const and cannot leave it half changed, so the 5 stays readable.
TEST(PoisonableRwLock, AReaderThatThrowsDoesNot) {
  PoisonableRwLock<int> lock("Number lock poisoned", 5);
  EXPECT_THROW(lock.with_read([](const int&) { throw Boom(); }), Boom);
  EXPECT_FALSE(lock.is_poisoned());
  EXPECT_EQ(*lock.snapshot(), 5);
}

// No callback is involved here: the guard is a local of the try block, so its destructor runs
// while Boom unwinds and has to notice that itself.
TEST(PoisonableRwLock, AGuardHeldWhileAnExceptionUnwindsPoisonsIt) {
  PoisonableRwLock<int> lock("Number lock poisoned", 5);
  try {
    auto guard = lock.write();
    ASSERT_TRUE(guard);
    guard->get() = 6;
    throw Boom();
  } catch (const Boom&) {
  }
  EXPECT_EQ(lock.read().error().message, "Number lock poisoned");
}

// An exception is already in flight when this guard is taken, and the same one when it is
// released. Only an exception that starts while the guard is held may poison, so asking whether
// any is in flight would be wrong here.
TEST(PoisonableRwLock, AGuardTakenDuringUnwindingPoisonsOnlyWhenANewExceptionLeavesIt) {
  PoisonableRwLock<int> lock("Number lock poisoned", 5);
  struct WritesWhileUnwinding {
    PoisonableRwLock<int>* lock;
    ~WritesWhileUnwinding() {
      (void)lock->with_write([](int& v) { v = 7; });
    }
  };
  try {
    // Built before the throw, so its destructor writes 7 during the unwinding of Boom.
    WritesWhileUnwinding cleanup{&lock};
    throw Boom();
  } catch (const Boom&) {
  }
  ASSERT_FALSE(lock.is_poisoned());
  EXPECT_EQ(*lock.snapshot(), 7);
}

TEST(PoisonableRwLock, ReturnsTheFunctionsOwnFailureUnchanged) {
  PoisonableRwLock<int> lock("Number lock poisoned", 5);
  // A returned failure is a normal end of the function: it comes back with its own text, and the
  // lock stays usable.
  Status refused = lock.with_write([](int&) -> Status { return fail("Not now"); });
  EXPECT_EQ(refused.error().message, "Not now");
  EXPECT_FALSE(lock.is_poisoned());
}

// A mutex does not tell readers from writers, so each holder counts as one that may have changed
// the value.
TEST(PoisonableMutex, AnyHolderThatThrowsPoisonsIt) {
  PoisonableMutex<std::monostate> lock("Persistence lock poisoned");
  EXPECT_THROW(lock.with_lock([](std::monostate&) { throw Boom(); }), Boom);
  EXPECT_EQ(lock.lock().error().message, "Persistence lock poisoned");
}

TEST(KeelwayStateLocks, AWriterOfThePersistedStateThatThrowsStopsEveryLaterUse) {
  testing::StateFixture f;
  KeelwayState state = f.loaded();
  // Kept to show that the half-changed name never reaches the file: persist() fails on the lock
  // before it writes.
  const std::string on_disk = f.dir.read("data/state.json");
  EXPECT_THROW(state->persisted.with_write([](PersistedState& s) {
    s.display_name = "half-changed";
    throw Boom();
  }),
               Boom);
  const std::string poisoned = "State lock poisoned";
  EXPECT_EQ(state.persist().error().message, poisoned);
  EXPECT_EQ(state.add_history(models::TransferRecord{}).error().message, poisoned);
  EXPECT_EQ(state.add_peer(models::PairedDevice{}).error().message, poisoned);
  // No peer "x" was added, yet the lock's sentence comes back, so the lock is tried before the
  // peer is looked up. The same holds for the next call.
  EXPECT_EQ(state.remove_peer("x").error().message, poisoned);
  EXPECT_EQ(state.set_peer_enabled("x", true).error().message, poisoned);
  EXPECT_EQ(state.reset_identity("RESET").error().message, poisoned);
  EXPECT_EQ(f.dir.read("data/state.json"), on_disk);
  // The other parts are unaffected.
  EXPECT_TRUE(state.identity());
}

TEST(KeelwayStateLocks, APoisonedPersistenceLockStopsSaving) {
  testing::StateFixture f;
  KeelwayState state = f.loaded();
  // Only the persistence lock is poisoned and the state itself stays readable, so the error shows
  // that persist() takes this lock as well.
  EXPECT_THROW(state->persistence_lock.with_lock([](std::string&) { throw Boom(); }), Boom);
  EXPECT_EQ(state.persist().error().message, "Persistence lock poisoned");
}

TEST(KeelwayStateLocks, EachLockCarriesItsOwnSentence) {
  testing::StateFixture f;
  KeelwayState state = f.loaded();
  auto& s = *state;
  // The order must match the expected list below, entry by entry. The last two locks share one
  // sentence, so that text does not tell which of them was poisoned.
  auto sentences = std::vector<std::string>{s.pairing_attempts.poisoned_text(),
                                            s.identity.poisoned_text(),
                                            s.identity_status.poisoned_text(),
                                            s.persisted.poisoned_text(),
                                            s.discovered_devices.poisoned_text(),
                                            s.pairing_code.poisoned_text(),
                                            s.pending_pairings.poisoned_text(),
                                            s.pending_destination_requests.poisoned_text(),
                                            s.listen_port.poisoned_text(),
                                            s.jobs.poisoned_text(),
                                            s.persistence_lock.poisoned_text(),
                                            s.approved_sources.poisoned_text(),
                                            s.approved_local_destination.poisoned_text()};
  EXPECT_EQ(
      sentences,
      (std::vector<std::string>{
          "Pairing attempt lock poisoned", "Identity lock poisoned",
          "Identity status lock poisoned", "State lock poisoned", "Device list lock poisoned",
          "Pairing code lock poisoned", "Pending pairing lock poisoned",
          "Destination request lock poisoned", "Listen port lock poisoned", "Job lock poisoned",
          "Persistence lock poisoned", "Selection lock poisoned", "Selection lock poisoned"}));
  // A poisoned identity status reaches identity() with its own sentence.
  EXPECT_THROW(s.identity_status.with_write([](auto&) { throw Boom(); }), Boom);
  EXPECT_EQ(state.identity().error().message, "Identity status lock poisoned");
}

}  // namespace
}  // namespace halcyonbay::state
