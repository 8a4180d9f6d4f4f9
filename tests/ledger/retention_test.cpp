/*
 * Sets up an application state and a folder of logs, then checks which logs survive the start-up
 * clean-up and the clearing of history. Both work from the set of log ids still in use, gathered
 * from the state and its running jobs. Clearing first saves the state without the old records and
 * only then deletes logs, so the tests make single steps fail and check what is kept, restored or
 * reported. Steps are made to fail by throwing inside a lock, which poisons it for later use.
 */
#include "ledger/retention.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ledger_testing.hpp"
#include "models/codec/codec.hpp"
#include "state/keelway_state.hpp"
#include "state/state_fixture.hpp"

namespace halcyonbay::ledger {
namespace {

using ledger::testing::line;

models::TransferRecord record(std::string id, std::string direction) {
  models::TransferRecord r;
  // This must come before the next line, which moves the id away.
  r.record_id = "record-" + id;
  r.job_id = std::move(id);
  r.direction = std::move(direction);
  r.outcome = "Completed";
  return r;
}

models::ScheduledTransfer schedule(std::string id, std::string status) {
  models::ScheduledTransfer s;
  s.id = std::move(id);
  s.status = std::move(status);
  return s;
}

// A loaded state with three history records, two finished schedules and one queued one, and a
// log folder holding a log for each of them (closed or not) and a few strangers.
struct RetentionFixture {
  // The order of members matters: the state and the folder are both taken from the fixture, so it
  // has to be declared first.
  state::testing::StateFixture f;
  state::KeelwayState state = f.loaded();
  std::filesystem::path folder = f.data_dir() / "transfer-ledgers";

  RetentionFixture() {
    (void)state->persisted.with_write([](state::PersistedState& p) {
      p.history = {record("h1", "Sent"), record("h2", "Received"), record("h3", "Local")};
      p.schedules = {schedule("done", "Completed"), schedule("queued", "Waiting"),
                     schedule("failed", "Failed")};
    });
    std::filesystem::create_directories(folder);
    log("Sent", "h1", true);
    log("Received", "h2", false);  // never got its trailer
    log("Local", "h3", true);
    // A log id includes the direction, and a schedule's id keeps its log in each of the three.
    for (const char* d : {"Sent", "Received", "Local"})
      log(d, "queued", true);
    log("Sent", "done", true);
    log("Local", "stray-closed", true);
    log("Local", "stray-open", false);
    f.dir.write("data/transfer-ledgers/notes.txt", "keep me");
  }

  // Only the last line tells a closed log from an open one: with closed set to false the trailer
  // is left out.
  void log(std::string_view direction, std::string_view job, bool closed) {
    std::string content = line(testing::header(std::string(direction)));
    content += line(testing::entry("a.txt"));
    if (closed) content += line(testing::trailer());
    f.dir.write(
        std::filesystem::path("data/transfer-ledgers") / (ledger_id(direction, job) + ".jsonl"),
        content);
  }

  bool has(std::string_view direction, std::string_view job) const {
    return std::filesystem::exists(folder / (ledger_id(direction, job) + ".jsonl"));
  }
  // Counts everything directly in the folder, the text file included: ten after the fixture is
  // built, of which nine are logs.
  std::size_t files() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
  }
};

TEST(LedgerRetentionTest, StartUpRemovesOnlyClosedLogsNothingRefersTo) {
  RetentionFixture r;
  retain_live_ledgers(r.state);
  EXPECT_TRUE(r.has("Sent", "h1"));
  EXPECT_TRUE(r.has("Received", "h2"));
  EXPECT_TRUE(r.has("Local", "h3"));
  for (const char* d : {"Sent", "Received", "Local"})
    EXPECT_TRUE(r.has(d, "queued")) << d;
  // The schedule "done" is still in the state, but a finished schedule does not keep its log.
  EXPECT_FALSE(r.has("Sent", "done"));
  EXPECT_FALSE(r.has("Local", "stray-closed"));
  // Nothing refers to this log either, but it has no trailer, so start-up leaves it. Clearing
  // history does remove it.
  EXPECT_TRUE(r.has("Local", "stray-open"));
  EXPECT_TRUE(std::filesystem::exists(r.folder / "notes.txt"));
}

TEST(LedgerRetentionTest, RunningJobsKeepTheirLogs) {
  RetentionFixture r;
  (void)r.state->jobs.with_write(
      [](std::map<std::string, state::JobControl>& jobs) { jobs["stray-closed"] = {}; });
  auto live = live_ledger_ids(r.state);
  ASSERT_TRUE(live);
  // The id is live for "Received" although the fixture only has a "Local" log: a running job
  // protects its id in each direction.
  EXPECT_TRUE(live->contains(ledger_id("Received", "stray-closed")));
  EXPECT_FALSE(live->contains(ledger_id("Sent", "done")));
  retain_only(r.state, *live);
  EXPECT_TRUE(r.has("Local", "stray-closed"));
  EXPECT_FALSE(r.has("Sent", "done"));
}

TEST(LedgerRetentionTest, ClearingHistoryRemovesRecordsFinishedSchedulesAndTheirLogs) {
  RetentionFixture r;
  auto result = clear_history(r.state);
  ASSERT_TRUE(result) << result.error().message;
  // The six logs are those of h1, h2, h3 and "done" and the two strays. The schedule "failed" is
  // removed as well but has no log, so it adds nothing to that count.
  EXPECT_EQ(models::codec::to_json(*result),
            R"({"removedHistory":3,"removedSchedules":2,"removedLedgers":6,"failedLedgers":0,)"
            R"("cleanupWarning":null})");
  auto persisted = state::testing::persisted_of(r.state);
  EXPECT_TRUE(persisted.history.empty());
  ASSERT_EQ(persisted.schedules.size(), 1u);
  EXPECT_EQ(persisted.schedules[0].id, "queued");
  // Saved before any log went.
  auto on_disk = models::codec::from_json<state::PersistedState>(r.f.dir.read("data/state.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_TRUE(on_disk->history.empty());

  for (const char* d : {"Sent", "Received", "Local"})
    EXPECT_TRUE(r.has(d, "queued")) << d;
  EXPECT_FALSE(r.has("Received", "h2"));  // open logs go too
  EXPECT_FALSE(r.has("Local", "stray-open"));
  EXPECT_EQ(r.files(), 4u);  // the queued schedule's three logs and the text file
}

TEST(LedgerRetentionTest, LogsThatCannotBeDeletedAreCountedAndExplained) {
  struct Case {
    int folders;  // "{id}.jsonl" folders cannot be removed as files
    bool bad_name;
    std::uint64_t failed;
    std::string warning;
  };
  // The two cases also cover the singular and the plural wording of the warning.
  const Case cases[] = {
      {1, false, 1,
       "The Activity and Past schedules were cleared, but 1 private transfer log file could not "
       "be deleted. Close other Halcyonbay windows and try Clear history again."},
      {1, true, 2,
       "The Activity and Past schedules were cleared, but 2 private transfer log files could not "
       "be deleted. Close other Halcyonbay windows and try Clear history again."},
  };
  for (const Case& c : cases) {
    RetentionFixture r;
    for (int i = 0; i < c.folders; ++i) {
      // The inner folder keeps the outer one from being empty, so a call that can remove empty
      // folders fails on it too.
      std::filesystem::create_directories(
          r.folder / (ledger_id("Sent", std::to_string(i)) + ".jsonl") / "inside");
    }
    // These two bytes are not valid UTF-8. The file counts as one more failure, which together
    // with the folder gives 2.
    if (c.bad_name) r.f.dir.write("data/transfer-ledgers/\xff\xfe.jsonl", "x");
    auto result = clear_history(r.state);
    ASSERT_TRUE(result);
    // A failure does not stop the clean-up: the six logs that can be deleted still are.
    EXPECT_EQ(result->removed_ledgers, 6u);
    EXPECT_EQ(result->failed_ledgers, c.failed);
    EXPECT_EQ(result->cleanup_warning, c.warning);
  }
}

TEST(LedgerRetentionTest, AFailedSaveRestoresTheRecordsAndKeepsEveryLog) {
  RetentionFixture r;
  // Poisons the lock that saving needs, so that clearing fails at the save, after the records have
  // been taken out but before a log is deleted.
  EXPECT_THROW((void)r.state->persistence_lock.with_lock(
                   [](std::string&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  const std::size_t before = r.files();
  auto result = clear_history(r.state);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Could not durably clear transfer history: Persistence lock poisoned");
  auto persisted = state::testing::persisted_of(r.state);
  ASSERT_EQ(persisted.history.size(), 3u);
  EXPECT_EQ(persisted.history[0].job_id, "h1");
  ASSERT_EQ(persisted.schedules.size(), 3u);
  // The order differs from the fixture's, where "done" came first: restored schedules are added
  // behind those that stayed.
  EXPECT_EQ(persisted.schedules[0].id, "queued");  // unfinished ones stayed in place
  EXPECT_EQ(persisted.schedules[1].id, "done");
  EXPECT_EQ(persisted.schedules[2].id, "failed");
  EXPECT_EQ(r.files(), before);
}

TEST(LedgerRetentionTest, ARollbackPutsBackAfterWhatWasAddedMeanwhileAndNeverTwice) {
  state::PersistedState persisted;
  // While the failed save ran, a job added a record and a schedule, and h2 came back.
  persisted.history = {record("new", "Sent"), record("h2", "Received")};
  persisted.schedules = {schedule("queued", "Waiting"), schedule("done", "Completed")};
  restore_cleared(persisted,
                  {record("h1", "Sent"), record("h2", "Received"), record("h3", "Local")},
                  {schedule("done", "Completed"), schedule("failed", "Failed")});

  std::vector<std::string> history, schedules;
  for (const auto& r : persisted.history)
    history.push_back(r.job_id);
  for (const auto& s : persisted.schedules)
    schedules.push_back(s.id);
  EXPECT_EQ(history, (std::vector<std::string>{"new", "h2", "h1", "h3"}));
  EXPECT_EQ(schedules, (std::vector<std::string>{"queued", "done", "failed"}));
}

TEST(LedgerRetentionTest, AnIncompleteLiveSetDeletesNothing) {
  RetentionFixture r;
  // Poisons the job lock, so the running jobs cannot be read.
  EXPECT_THROW((void)r.state->jobs.with_write([](std::map<std::string, state::JobControl>&) {
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  const std::size_t before = r.files();
  // The result is an error and not a partial set, since a set without the running jobs would let
  // their logs be deleted.
  auto live = live_ledger_ids(r.state);
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().message, "Job lock poisoned");

  retain_live_ledgers(r.state);
  EXPECT_EQ(r.files(), before);

  auto result = clear_history(r.state);
  // By now the records are cleared, so this still counts as success and the trouble is told in the
  // warning. The failure count is 1 for the skipped clean-up as a whole, not one for each log
  // left.
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->removed_history, 3u);
  EXPECT_EQ(result->removed_ledgers, 0u);
  EXPECT_EQ(result->failed_ledgers, 1u);
  EXPECT_EQ(result->cleanup_warning,
            "The transfer records were cleared, but Halcyonbay could not tell which private "
            "transfer logs are still in use, so it deleted none.");
  EXPECT_EQ(r.files(), before);
}

TEST(LedgerRetentionTest, APoisonedStateLockIsReported) {
  RetentionFixture r;
  // This is the lock on the state itself, not the one for saving, so clearing fails with the
  // lock's own message.
  EXPECT_THROW((void)r.state->persisted.with_write(
                   [](state::PersistedState&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  auto result = clear_history(r.state);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "State lock poisoned");
}

TEST(LedgerRetentionTest, AMissingLogFolderIsCreatedAndNothingFails) {
  // Uses the plain state fixture because the one above would create the log folder.
  state::testing::StateFixture f;
  auto state = f.loaded();
  auto result = clear_history(state);
  ASSERT_TRUE(result);
  // The zeros are removed records, schedules and logs, then failed logs; with nothing to report
  // there is no warning.
  EXPECT_EQ(*result, (ClearHistoryResult{0, 0, 0, 0, std::nullopt}));
  EXPECT_TRUE(std::filesystem::is_directory(f.data_dir() / "transfer-ledgers"));
}

}  // namespace
}  // namespace halcyonbay::ledger
