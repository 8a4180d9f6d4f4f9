#pragma once

// Whether a folder takes new files, found by doing it: a probe file created, written and removed.
// Its mode bits, an access check or the mount's flags can all say "writable" where the write then
// fails (a read-only mount, an ACL, a full or failing disk).

#include <filesystem>

#include "common/result.hpp"
#include "preflight/folder_role.hpp"

namespace halcyonbay::preflight {

// Creates ".keelwaycourier-write-check-{uuid}" in `folder`, writes one byte, closes and removes
// it. Fails with "{Receive|Destination} folder is not writable ({folder}): {reason}" when the
// probe cannot be created, or "Cannot safely write/remove a test file in {folder}: {reason}";
// the probe is removed in every case.
Status probe_writable(const std::filesystem::path& folder, FolderRole role);

}  // namespace halcyonbay::preflight
