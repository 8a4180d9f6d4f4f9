#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace halcyonbay::preflight {

// Succeeds when nothing is at `path` or when it is a regular file, looking at the entry itself
// (a final link is not followed). A link, a folder or a special file fails with the blocked prefix
// and "Unsafe file/link at {}"; an entry that cannot be inspected with "Cannot inspect destination
// file: {}" and the system's text. Changes nothing on disk. Callers use it right before they open
// a final or temporary name for writing, hashing or verifying.
Status ensure_regular_or_missing(const std::filesystem::path& path);

}  // namespace halcyonbay::preflight
