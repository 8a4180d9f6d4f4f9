/*
 * Turns scanned source entries into the controls that carry the manifest: each entry is reduced to
 * path, size and directory flag, the list is cut into batches, and each batch is wrapped in order.
 */
#include "transfer/sender/preflight_batches.hpp"

#include "common/format.hpp"
#include "preflight/blocked_prefix.hpp"
#include "transfer/connection/control_batches.hpp"

namespace halcyonbay::transfer {

namespace tc = models::transfer_control;

Result<std::vector<tc::PreflightEntries>> preflight_batches(
    const std::vector<SourceEntry>& entries) {
  std::vector<models::TransferEntry> items;
  items.reserve(entries.size());
  for (const auto& entry : entries)
    items.push_back(models::TransferEntry{entry.relative_path, entry.size, entry.directory});
  auto batches =
      control_batches(items, format("{}A source path is too long", preflight::kBlockedPrefix));
  if (!batches) return batches.take_error();
  std::vector<tc::PreflightEntries> controls;
  controls.reserve(batches->size());
  for (auto& batch : *batches)
    controls.push_back(tc::PreflightEntries{std::move(batch), false});
  // Needs at least one batch, even for an empty manifest; the loop marked each one not done.
  controls.back().done = true;
  return controls;
}

}  // namespace halcyonbay::transfer
