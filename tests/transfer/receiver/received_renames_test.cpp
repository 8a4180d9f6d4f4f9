#include "transfer/receiver/received_renames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(ReceivedRenames, AHistoryRecordKeepsTheCountAndAScreenfulOfNames) {
  auto renames_of = [](std::size_t count, std::size_t name_bytes) {
    std::vector<DestinationRename> out;
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = std::to_string(i);
      name.resize(std::max(name.size(), name_bytes), 'n');
      out.push_back({name + ":", name + "-"});
    }
    return out;
  };
  const struct {
    const char* name;
    std::vector<DestinationRename> renames;
    std::size_t kept;
  } cases[] = {
      {"none", {}, 0},
      {"a few", renames_of(3, 1), 3},
      {"exactly the limit", renames_of(HISTORY_RENAMES, 1), HISTORY_RENAMES},
      {"thousands", renames_of(10'000, 1), HISTORY_RENAMES},
      // Each rename takes 2 × 4,001 bytes: two fit in 16 KiB, a third would not.
      {"long names", renames_of(10, 4'000), 2},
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

}  // namespace
}  // namespace halcyonbay::transfer
