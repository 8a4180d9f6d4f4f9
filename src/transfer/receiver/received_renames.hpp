#pragma once

// What a receive keeps of the sender's destination-safe renames: they arrive before the manifest,
// so only those that name an entry of the manifest stay, and a history record keeps their count
// and no more than a screenful of them.

#include <cstddef>
#include <vector>

#include "models/manifest.hpp"
#include "models/transfer_record.hpp"
#include "preflight/preflight.hpp"

namespace halcyonbay::transfer {

// Names a history record keeps, at most, and how many bytes they take together.
inline constexpr std::size_t HISTORY_RENAMES = 50;
inline constexpr std::size_t HISTORY_RENAME_BYTES = 16'384;

// Keeps the renames whose destination is an entry of the manifest, one per entry: of two for one
// entry the later, as the rename lookup reads them, in the place of the first.
void keep_manifest_renames(std::vector<models::DestinationRename>& renames,
                           const preflight::ApprovedManifest& approved);

// The record's renamed files: their count, and the first of them up to HISTORY_RENAMES and
// HISTORY_RENAME_BYTES.
void record_renames(models::TransferRecord& record,
                    const std::vector<models::DestinationRename>& renames);

}  // namespace halcyonbay::transfer
