/*
 * Checks resume batches one at a time against the manifest, with the matched files and the spent
 * budget carried between calls by the caller. Size limits come first, then each entry is checked
 * and recorded.
 */
#include "transfer/sender/resume_acceptance.hpp"

#include <limits>

#include "common/format.hpp"
#include "common/saturating.hpp"
#include "scheduler/markers.hpp"

namespace halcyonbay::transfer {

std::string checkpoint_batch_refused(std::string_view problem) {
  return format(
      "{}{} Saved progress is safe. If this repeats, update both devices to the same latest "
      "version before retrying.",
      scheduler::PREFLIGHT_BLOCKED_PREFIX, problem);
}

Status accept_resume_batch(const PathSizes& manifest, PathSizes& matched,
                           std::uint64_t& budget_used, std::vector<models::TransferEntry> batch) {
  // Checked before the cost is added, so an oversized batch leaves `budget_used` unchanged.
  if (batch.size() > RESUME_BATCH_MAX_ENTRIES)
    return fail(checkpoint_batch_refused(OVERSIZED_CHECKPOINT_BATCH));
  for (const auto& entry : batch) {
    // A 10-byte path costs 42. Saturating sums cannot wrap round to a small value that would pass
    // the limit.
    budget_used =
        saturating_add(budget_used, saturating_add(entry.path.size(), RESUME_ENTRY_OVERHEAD));
  }
  if (budget_used > RESUME_INVENTORY_BUDGET ||
      saturating_add(matched.size(), batch.size()) > manifest.size())
    return fail(checkpoint_batch_refused(TOO_MUCH_CHECKPOINT_DATA));

  // A refusal partway leaves this batch's earlier entries in `matched`.
  for (auto& entry : batch) {
    auto found = manifest.find(entry.path);
    if (entry.directory || found == manifest.end() || found->second != entry.size)
      return fail(std::string(CHECKPOINT_ENTRY_NOT_IN_MANIFEST));
    if (!matched.emplace(std::move(entry.path), entry.size).second)
      return fail(std::string(CHECKPOINT_ENTRY_DUPLICATE));
  }
  return {};
}

}  // namespace halcyonbay::transfer
