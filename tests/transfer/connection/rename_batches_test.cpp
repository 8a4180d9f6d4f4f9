/*
 * Checks both ends of sending a long rename list: rename_batches cuts the list into control
 * messages, and RenameInventory collects them again against a total announced beforehand. A batch
 * is closed by whichever comes first, the count of 256 or the byte budget, and the last one
 * carries the done flag. On the receiving side expect fixes the total, accept takes the batches in
 * order and answers whether the list is complete, and take then hands the list over. Limits are
 * mostly tested in pairs, the largest accepted value and the one just above it.
 */
#include "transfer/connection/rename_batches.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/codec/codec.hpp"
#include "transfer/connection/control_batches.hpp"

namespace halcyonbay::transfer {
namespace {

namespace tc = models::transfer_control;
using models::DestinationRename;

// The index at the front keeps every rename distinct, and the same arguments give an equal list,
// so a test can rebuild what it sent and compare. `name_bytes` is a minimum: the max keeps resize
// from cutting a longer index short.
std::vector<DestinationRename> renames_of(std::size_t count, std::size_t name_bytes = 1) {
  std::vector<DestinationRename> renames;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    name.resize(std::max(name.size(), name_bytes), 'n');
    renames.push_back({name + ":", name + "-"});
  }
  return renames;
}

std::vector<std::size_t> batch_sizes(const std::vector<tc::RenameEntries>& controls) {
  std::vector<std::size_t> sizes;
  for (const auto& c : controls)
    sizes.push_back(c.renames.size());
  return sizes;
}

TEST(RenameBatches, CutsAtTwoHundredFiftySixRenames) {
  // No renames still give one empty batch, since something has to carry the done flag. An exact
  // multiple such as 512 gives two full batches and no empty third.
  const struct {
    std::size_t count;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {0, {0}}, {1, {1}}, {256, {256}}, {257, {256, 1}}, {600, {256, 256, 88}}, {512, {256, 256}},
  };
  for (const auto& c : cases) {
    auto controls = rename_batches(renames_of(c.count));
    ASSERT_TRUE(controls.ok()) << controls.error().message;
    EXPECT_EQ(batch_sizes(*controls), c.sizes) << c.count;
    for (std::size_t i = 0; i < controls->size(); ++i) {
      EXPECT_EQ((*controls)[i].done, i + 1 == controls->size()) << c.count;
    }
  }
}

TEST(RenameBatches, CutsAtTheByteBudgetOfOneMessage) {
  // Each rename's JSON is exactly 1,000 bytes, so a batch holds (49,152 - 128) / 1,001 = 48.
  const auto one = renames_of(1, 484);
  // Padding to 484 plus the one-character suffix makes each text 485 bytes, and 2 * 485 + 30 bytes
  // of JSON around them is 1,000. The expected 48, 48 and 4 hold only for that length, so it is
  // asserted first.
  const std::size_t length = models::codec::to_json(one[0]).size();
  ASSERT_EQ(length, 1000u);
  auto controls = rename_batches(renames_of(100, 484));
  ASSERT_TRUE(controls.ok());
  EXPECT_EQ(batch_sizes(*controls), (std::vector<std::size_t>{48, 48, 4}));
  for (const auto& c : *controls) {
    // What each batch actually weighs on the wire stays within the budget.
    EXPECT_LE(models::codec::to_json(models::TransferControl(c)).size(), CONTROL_BATCH_BUDGET);
  }
}

TEST(RenameBatches, RefusesOneRenameTooLongForAnyMessage) {
  // JSON of {"source":"…","destination":"…"} is 30 bytes plus the two texts.
  auto at_limit = [](std::size_t json_length) {
    // A `json_length` below 30 would wrap around, as the subtraction is unsigned.
    return std::vector<DestinationRename>{{std::string(json_length - 30, 's'), ""}};
  };
  // 49,023 and the separator counted with each rename fill the 49,024 bytes left after the 128 set
  // aside, so one more byte cannot fit even in a batch of its own.
  ASSERT_EQ(models::codec::to_json(at_limit(49'023)[0]).size(), 49'023u);
  EXPECT_TRUE(rename_batches(at_limit(49'023)).ok());
  auto refused = rename_batches(at_limit(49'024));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "Pre-transfer checks need attention: A destination-safe rename is too long");
}

TEST(RenameInventory, CollectsBatchesUntilTheAnnouncedTotal) {
  auto batches = rename_batches(renames_of(300));
  ASSERT_TRUE(batches.ok());
  auto inventory = RenameInventory::expect(300);
  ASSERT_TRUE(inventory.ok());
  for (std::size_t i = 0; i < batches->size(); ++i) {
    auto done = inventory->accept((*batches)[i]);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(*done, i + 1 == batches->size());
  }
  // take is called on an rvalue, so the inventory is given up here and must not be used
  // afterwards.
  EXPECT_EQ(std::move(*inventory).take(), renames_of(300));
}

TEST(RenameInventory, RefusesWhatBreaksTheAnnouncement) {
  const std::string blocked = "Pre-transfer checks need attention: ";
  const struct {
    const char* name;
    std::uint64_t announced;
    std::vector<models::TransferControl> controls;
    std::string error;  // empty: the last control completes the list
  } cases[] = {
      {"empty list", 0, {tc::RenameEntries{{}, true}}, ""},
      {"empty batch not done",
       1,
       {tc::RenameEntries{{}, false}, tc::RenameEntries{renames_of(1), true}},
       ""},
      {"more than announced, before done",
       1,
       {tc::RenameEntries{renames_of(2), false}},
       "Destination-safe rename details exceed the announced protocol limits"},
      {"fewer than announced",
       3,
       {tc::RenameEntries{renames_of(2), true}},
       "Destination-safe rename count does not match the announced total"},
      {"batch over 256",
       300,
       {tc::RenameEntries{renames_of(257), false}},
       blocked + "A destination-safe rename batch exceeded the protocol limit. Saved progress is "
                 "safe. If this repeats, update both devices to the same latest version before "
                 "retrying."},
      {"cancel", 1, {tc::Cancel{}}, "Transfer cancelled by sender"},
      {"other control", 1, {tc::Finish{}}, "Expected destination-safe rename details"},
  };
  // Each row breaks one rule only: 257 renames stay below the announced 300, so the batch limit is
  // what refuses them, and two renames against one announced are refused although done is not set.
  for (const auto& c : cases) {
    auto inventory = RenameInventory::expect(c.announced);
    ASSERT_TRUE(inventory.ok());
    // The starting value is a placeholder that the first accept replaces, so every row needs at
    // least one control.
    Result<bool> last = false;
    for (const auto& control : c.controls) {
      last = inventory->accept(control);
      // Stopping at the first refusal keeps its message from being overwritten by a later control.
      if (!last.ok()) break;
    }
    if (c.error.empty()) {
      ASSERT_TRUE(last.ok()) << c.name << ": " << last.error().message;
      EXPECT_TRUE(*last) << c.name;
    } else {
      ASSERT_FALSE(last.ok()) << c.name;
      EXPECT_EQ(last.error().message, c.error) << c.name;
    }
  }
}

TEST(RenameInventory, BoundsTheBytesAnAnnouncementCanMakeItHold) {
  // Each rename counts its two texts plus 32 bytes; 67,108,864 in all may be held.
  tc::RenameEntries batch;
  // (40,000,000 + 32) + (27,108,800 + 32) = 67,108,864, exactly the limit.
  batch.renames.push_back({std::string(40'000'000, 'a'), ""});
  batch.renames.push_back({std::string(27'108'800, 'b'), ""});
  // Announcing three keeps two renames within the count. Too many renames and too many bytes give
  // the same message, so a smaller total would hide which limit was hit.
  auto at_limit = RenameInventory::expect(3);
  ASSERT_TRUE(at_limit->accept(batch).ok());
  batch.renames.back().source.push_back('b');
  auto over = RenameInventory::expect(3);
  auto refused = over->accept(batch);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "Destination-safe rename details exceed the announced protocol limits");
}

// The total is refused by expect itself, before any batch is accepted.
TEST(RenameInventory, RefusesAnAnnouncementAboveOneMillion) {
  EXPECT_TRUE(RenameInventory::expect(1'000'000).ok());
  auto refused = RenameInventory::expect(1'000'001);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Destination-safe rename count exceeds the protocol limit");
}

}  // namespace
}  // namespace halcyonbay::transfer
