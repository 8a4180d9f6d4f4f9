#pragma once

// Clearing away the receive checkpoints of jobs that went quiet. A completed job's journal is kept
// COMPLETED_CHECKPOINT_DAYS after its completion (answering a retry does not extend it), for a
// retry whose receipt was lost; an unfinished one as long after its last change, for a resume.
// Past that window the journal goes with its lock file and whatever was set aside of either,
// whatever its kind, and an unfinished job's partial data goes from the receiving folder too (its
// committed files stay). Runs at start-up and after every receive session.

#include <cstdint>
#include <filesystem>

namespace halcyonbay::transfer {

// Prunes `journal_folder` as of `now` (Unix seconds). A journal that a receive session holds stays.
// Never fails: what cannot be read or removed is left for the next time.
void prune_checkpoints(const std::filesystem::path& journal_folder, std::int64_t now);

}  // namespace halcyonbay::transfer
