#pragma once

// What a receive keeps of the sender's destination-safe renames: they arrive before the manifest,
// so only those that name an entry of the manifest stay, and a history record keeps their count
// and no more than a screenful of them, small enough that a peer's full share of history records
// stays near 2 MB in the state file.

#include <cstddef>
#include <vector>

#include "models/manifest.hpp"
#include "models/transfer_record.hpp"
#include "preflight/preflight.hpp"

namespace halcyonbay::transfer {

// Renames a history record keeps, at most, and how many bytes their names take together as JSON
// strings (quotes and escapes counted). At both bounds a record takes about 4 KB of the state
// file, so a peer's 500 records take about 2 MB.
inline constexpr std::size_t HISTORY_RENAMES = 20;
inline constexpr std::size_t HISTORY_RENAME_BYTES = 1'536;

// Keeps the renames whose destination is an entry of the manifest, one per entry: of two for one
// entry the later, as the rename lookup reads them, in the place of the first.
void keep_manifest_renames(std::vector<models::DestinationRename>& renames,
                           const preflight::ApprovedManifest& approved);

// The record's renamed files: their count, and the first of them up to HISTORY_RENAMES and
// HISTORY_RENAME_BYTES.
void record_renames(models::TransferRecord& record,
                    const std::vector<models::DestinationRename>& renames);

}  // namespace halcyonbay::transfer
