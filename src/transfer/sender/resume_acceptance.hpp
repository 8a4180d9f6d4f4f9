#pragma once

// The sender's check of the receiver's resume inventory: the files the receiver says it already
// holds completely. A receiver must not be able to make the sender skip a file that is not part
// of this transfer, nor make it hold more than the manifest allows.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "models/manifest.hpp"

namespace halcyonbay::transfer {

// Relative path → size.
using PathSizes = std::unordered_map<std::string, std::uint64_t>;

// How much path data (each entry's path length plus this) one inventory may cost in all.
inline constexpr std::uint64_t RESUME_INVENTORY_BUDGET = 268'435'456;
inline constexpr std::uint64_t RESUME_ENTRY_OVERHEAD = 32;
inline constexpr std::size_t RESUME_BATCH_MAX_ENTRIES = 256;

inline constexpr std::string_view CHECKPOINT_ENTRY_NOT_IN_MANIFEST =
    "The receiver returned a checkpoint entry that is not in this transfer manifest";
inline constexpr std::string_view CHECKPOINT_ENTRY_DUPLICATE =
    "The receiver returned a duplicate checkpoint entry";

// "{blocked prefix}{problem} Saved progress is safe. If this repeats, ..."
std::string checkpoint_batch_refused(std::string_view problem);
inline constexpr std::string_view OVERSIZED_CHECKPOINT_BATCH =
    "The receiver returned an oversized checkpoint batch.";
inline constexpr std::string_view TOO_MUCH_CHECKPOINT_DATA =
    "The receiver returned more checkpoint data than this transfer permits.";

// Accepts one ResumeEntries batch, in arrival order: each entry must be a file of the manifest
// (`manifest`, files only) with its manifest size, named once in the whole inventory. Accepted
// entries go into `matched`; `budget_used` grows by every entry's cost even when the batch is then
// refused. An oversized batch or an inventory over its budget or the manifest's file count fails
// with the blocked prefix (the job waits for the user); a foreign or repeated entry fails plainly.
Status accept_resume_batch(const PathSizes& manifest, PathSizes& matched,
                           std::uint64_t& budget_used, std::vector<models::TransferEntry> batch);

}  // namespace halcyonbay::transfer
