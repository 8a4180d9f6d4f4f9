#include "transfer/receiver/received_renames.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "state/state_fixture.hpp"
#include "support/device_states.hpp"
#include "transfer/shared/destination_safe_names.hpp"

namespace halcyonbay::transfer {
namespace {

using models::DestinationRename;

TEST(ReceivedRenames, KeepOnlyOneRenamePerEntryOfTheManifest) {
  const preflight::ApprovedManifest approved = {
      {"x-y", {0, true}}, {"x-y/a-b.txt", {3, false}}, {"plain.txt", {1, false}}};
  std::vector<DestinationRename> renames = {
      {"x:y", "x-y"},
      {"ghost?", "ghost-"},  // names nothing that was sent
      {"x:y/a:b.txt", "x-y/a-b.txt"},
      {"../../etc", "x-y/../../etc"},
      {"x|y", "x-y"},  // a second rename of one entry: the later one counts
  };
  keep_manifest_renames(renames, approved);
  EXPECT_EQ(renames,
            (std::vector<DestinationRename>{{"x|y", "x-y"}, {"x:y/a:b.txt", "x-y/a-b.txt"}}));
}

// `count` renames of names `name_bytes` long, made of the index and then `fill`.
std::vector<DestinationRename> renames_of(std::size_t count, std::size_t name_bytes,
                                          char fill = 'n') {
  std::vector<DestinationRename> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    name.resize(std::max(name.size(), name_bytes), fill);
    out.push_back({name + ":", name + "-"});
  }
  return out;
}

TEST(ReceivedRenames, AHistoryRecordKeepsTheCountAndAScreenfulOfNames) {
  const struct {
    const char* name;
    std::vector<DestinationRename> renames;
    std::size_t kept;
  } cases[] = {
      {"none", {}, 0},
      {"a few", renames_of(3, 1), 3},
      {"exactly the limit", renames_of(HISTORY_RENAMES, 1), HISTORY_RENAMES},
      {"thousands", renames_of(10'000, 1), HISTORY_RENAMES},
      // Each rename takes 2 × (301 + 2 quotes) bytes: two fit in 1,536, a third would not.
      {"long names", renames_of(10, 300), 2},
      // Written as \u0001, 99 control characters take 594 bytes: one rename of two such names
      // fits, two would not, though by their raw bytes all seven would.
      {"control characters", renames_of(7, 100, '\x01'), 1},
      {"one name too long for a record", renames_of(3, 4'000), 0},
  };
  for (const auto& c : cases) {
    models::TransferRecord record;
    record.renamed_files = {{"stale", "stale"}};
    record_renames(record, c.renames);
    EXPECT_EQ(record.renamed_file_count, c.renames.size()) << c.name;
    ASSERT_EQ(record.renamed_files.size(), c.kept) << c.name;
    EXPECT_TRUE(
        std::equal(record.renamed_files.begin(), record.renamed_files.end(), c.renames.begin()))
        << c.name << ": the first ones, in order";
  }
}

// One peer's full share of history records, each kept from a receive of as many long renames as
// a sender may send, takes the state file to about 2 MB.
TEST(ReceivedRenames, APeersFullShareOfRecordsWithRenamesStaysNear2MB) {
  test_support::Device device("receiver");
  // Names of 36 bytes, 38 as written: 20 renames take 1,520 bytes, both bounds at once.
  const std::vector<DestinationRename> renames = renames_of(1'000, 35);
  Status changed = (*device.state)->persisted.with_write([&](state::PersistedState& persisted) {
    for (std::size_t i = 0; i < state::HISTORY_LIMIT + 20; ++i) {
      models::TransferRecord record;
      record.record_id = "2b9f6c1e-4d3a-4f8b-9c7d-" + std::to_string(100'000'000'000 + i);
      record.job_id = "0b6c2f5e-1a2b-4c3d-8e9f-" + std::to_string(100'000'000'000 + i);
      record.direction = "Received";
      record.source_name = "Photos from the trip";
      record.peer_name = "Studio Mac";
      record.peer_id = "6f1c0b9a-5e3d-4c2b-8a19-0d7e6f5a4b3c";
      record.local_path = (device.dir / "Received").string();
      record.bytes_transferred = record.planned_bytes = 1'000'000'000;
      record.files_transferred = record.planned_files = renames.size();
      record.outcome = "Completed";
      record.detail = "Saved to " + *record.local_path + " · " + rename_summary(renames);
      record.finished_at = 1'800'000'000;
      record_renames(record, renames);
      state::keep_history_record(persisted, std::move(record));
    }
  });
  ASSERT_TRUE(changed.ok());
  ASSERT_TRUE(device.state->persist().ok());

  const auto size = std::filesystem::file_size(device.state_file());
  std::cout << "state.json with a peer's full share of records with renames: " << size
            << " bytes\n";
  EXPECT_EQ(state::testing::persisted_of(*device.state).history.size(), state::HISTORY_LIMIT);
  EXPECT_LT(size, 2'100'000u);
}

}  // namespace
}  // namespace halcyonbay::transfer
