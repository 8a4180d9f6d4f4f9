/*
 * Turns a list of renames into RenameEntries controls and gathers such controls back into one
 * list. An inventory is made by expect from the announced count, then takes each control in turn
 * through accept, which gives false while more must come and true once the list is complete.
 */
#include "transfer/connection/rename_batches.hpp"

#include <algorithm>
#include <string>

#include "common/format.hpp"
#include "preflight/blocked_prefix.hpp"
#include "transfer/connection/control_batches.hpp"

namespace halcyonbay::transfer {
namespace {

namespace tc = models::transfer_control;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace

Result<std::vector<tc::RenameEntries>> rename_batches(
    const std::vector<models::DestinationRename>& renames) {
  auto batches = control_batches(
      renames, format("{}A destination-safe rename is too long", preflight::kBlockedPrefix));
  if (!batches) return batches.take_error();
  std::vector<tc::RenameEntries> controls;
  controls.reserve(batches->size());
  for (auto& batch : *batches)
    controls.push_back(tc::RenameEntries{std::move(batch), false});
  // Safe for an empty list too: control_batches gives at least one batch, so a lone empty control
  // marked done goes out.
  controls.back().done = true;
  return controls;
}

RenameInventory::RenameInventory(std::uint64_t announced) : announced_(announced) {
  renames_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(announced, RESERVE_LIMIT)));
}

Result<RenameInventory> RenameInventory::expect(std::uint64_t announced) {
  if (announced > MAX_ANNOUNCED) {
    return fail("Destination-safe rename count exceeds the protocol limit");
  }
  return RenameInventory(announced);
}

Result<bool> RenameInventory::accept(const models::TransferControl& control) {
  if (std::holds_alternative<tc::Cancel>(control)) return fail("Transfer cancelled by sender");
  const auto* batch = std::get_if<tc::RenameEntries>(&control);
  if (batch == nullptr) return fail("Expected destination-safe rename details");
  if (batch->renames.size() > CONTROL_BATCH_MAX_ITEMS) {
    return fail(format(
        "{}{} Saved progress is safe. If this repeats, update both devices to the same latest "
        "version before retrying.",
        preflight::kBlockedPrefix, "A destination-safe rename batch exceeded the protocol limit."));
  }
  for (const auto& rename : batch->renames) {
    // Each rename counts both lengths plus 32, so 10 and 20 add 62. The sums stop at UINT64_MAX,
    // since a wrapped total could pass the limit below.
    counted_bytes_ = saturating_add(
        counted_bytes_, saturating_add(rename.source.size(), rename.destination.size() + 32));
  }
  // Tested before the insert, so renames_ does not grow past the announced count.
  if (counted_bytes_ > MAX_COUNTED_BYTES || renames_.size() + batch->renames.size() > announced_) {
    return fail("Destination-safe rename details exceed the announced protocol limits");
  }
  renames_.insert(renames_.end(), batch->renames.begin(), batch->renames.end());
  // Only the last batch must meet the total exactly: of 300 announced, 256 give false here and the
  // final 44 give true.
  if (!batch->done) return false;
  if (renames_.size() != announced_) {
    return fail("Destination-safe rename count does not match the announced total");
  }
  return true;
}

}  // namespace halcyonbay::transfer
