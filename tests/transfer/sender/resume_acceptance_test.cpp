// The sender's acceptance of the receiver's resume inventory, and where reuse totals are kept.

#include "transfer/sender/resume_acceptance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/device_states.hpp"
#include "transfer/shared/save_reuse.hpp"

namespace halcyonbay::transfer {
namespace {

const PathSizes kManifest = {{"a", 1}, {"b", 2}, {"c", 3}};

// The matched map and the budget are the caller's and carry over from call to call, so entries
// split over several batches add up. An empty batch is accepted and costs nothing.
TEST(AcceptResumeBatch, MatchesManifestFilesAcrossBatches) {
  PathSizes matched;
  std::uint64_t budget = 0;
  ASSERT_TRUE(accept_resume_batch(kManifest, matched, budget, {{"a", 1, false}}).ok());
  ASSERT_TRUE(accept_resume_batch(kManifest, matched, budget, {}).ok());
  ASSERT_TRUE(accept_resume_batch(kManifest, matched, budget, {{"c", 3, false}}).ok());
  EXPECT_EQ(matched, (PathSizes{{"a", 1}, {"c", 3}}));
  // An entry costs its path length plus a fixed overhead. Two one-byte paths were accepted, hence
  // twice 1 + RESUME_ENTRY_OVERHEAD.
  EXPECT_EQ(budget, 2 * (1 + RESUME_ENTRY_OVERHEAD));
}

TEST(AcceptResumeBatch, RefusesWhatTheManifestDoesNotHold) {
  struct Case {
    const char* name;
    std::vector<models::TransferEntry> batch;
    std::string error;
  };
  // Some batches break two rules, and the expected error shows which check comes first. The
  // four-entry batch also names the unknown "d" but is refused for its count against three files.
  // The 257 copies of "a" are refused for batch size, not as duplicates or for exceeding the file
  // count.
  const Case cases[] = {
      {"unknown path", {{"z", 1, false}}, std::string(CHECKPOINT_ENTRY_NOT_IN_MANIFEST)},
      {"other size", {{"b", 3, false}}, std::string(CHECKPOINT_ENTRY_NOT_IN_MANIFEST)},
      {"a folder", {{"a", 1, true}}, std::string(CHECKPOINT_ENTRY_NOT_IN_MANIFEST)},
      {"the same path twice",
       {{"a", 1, false}, {"a", 1, false}},
       std::string(CHECKPOINT_ENTRY_DUPLICATE)},
      {"more entries than files",
       {{"a", 1, false}, {"b", 2, false}, {"c", 3, false}, {"d", 1, false}},
       checkpoint_batch_refused(TOO_MUCH_CHECKPOINT_DATA)},
      {"257 entries", std::vector<models::TransferEntry>(257, {"a", 1, false}),
       checkpoint_batch_refused(OVERSIZED_CHECKPOINT_BATCH)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathSizes matched;
    std::uint64_t budget = 0;
    auto accepted = accept_resume_batch(kManifest, matched, budget, c.batch);
    ASSERT_FALSE(accepted.ok());
    EXPECT_EQ(accepted.error().message, c.error);
  }
}

// A refusal by count gives the same message as one by budget, so the manifest holds 300 files to
// keep the count from being the cause.
TEST(AcceptResumeBatch, TheBudgetPassesAtItsLimitAndStaysSpentAfterARefusal) {
  PathSizes manifest;
  for (int i = 0; i < 300; ++i)
    manifest.emplace("f" + std::to_string(i), 1);
  PathSizes matched;
  // Leaves room for exactly one entry with a two-byte path such as "f1".
  std::uint64_t budget = RESUME_INVENTORY_BUDGET - (2 + RESUME_ENTRY_OVERHEAD);
  ASSERT_TRUE(accept_resume_batch(manifest, matched, budget, {{"f1", 1, false}}).ok());
  EXPECT_EQ(budget, RESUME_INVENTORY_BUDGET);

  auto refused = accept_resume_batch(manifest, matched, budget, {{"f2", 1, false}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, checkpoint_batch_refused(TOO_MUCH_CHECKPOINT_DATA));
  // The cost is added before the comparison with the limit and is not taken back, while the
  // refused entry stays out of the matched map.
  EXPECT_EQ(budget, RESUME_INVENTORY_BUDGET + 2 + RESUME_ENTRY_OVERHEAD);
  EXPECT_EQ(matched.size(), 1u);
}

// Reuse goes to the entry a lookup means: this device's own, or one peer's mirror, never
// another's that shares the id.
TEST(SaveReuse, FindsTheOwnEntryOrTheNamedPeersMirror) {
  test_support::Device device("reuse");
  auto entry = [](std::string direction, std::optional<std::string> peer) {
    models::ScheduledTransfer schedule;
    schedule.id = "job";
    schedule.direction = std::move(direction);
    schedule.peer_id = std::move(peer);
    return schedule;
  };
  (void)(*device.state)->persisted.with_write([&](state::PersistedState& persisted) {
    // The own entry stands last and shares its peer "ben" with one mirror, so neither the first
    // match by id nor the peer alone would find the right one.
    persisted.schedules = {entry("Incoming", "eve"), entry("Incoming", "ben"),
                           entry("Outgoing", "ben")};
  });
  auto reused = [&] {
    std::vector<std::uint64_t> files;
    const auto persisted = (*device.state)->persisted.snapshot();
    for (const auto& s : persisted->schedules)
      files.push_back(s.reused.files);
    return files;
  };

  ASSERT_TRUE(save_reuse(*device.state, "job", {10, 1}).ok());
  EXPECT_EQ(reused(), (std::vector<std::uint64_t>{0, 0, 1}));
  ASSERT_TRUE(save_reuse(*device.state, "job", {20, 2}, "ben").ok());
  EXPECT_EQ(reused(), (std::vector<std::uint64_t>{0, 2, 1}));
  // An unknown id and an unknown peer both succeed without changing an entry.
  ASSERT_TRUE(save_reuse(*device.state, "other", {30, 3}).ok());
  ASSERT_TRUE(save_reuse(*device.state, "job", {30, 3}, "mallory").ok());
  EXPECT_EQ(reused(), (std::vector<std::uint64_t>{0, 2, 1}));
}

}  // namespace
}  // namespace halcyonbay::transfer
