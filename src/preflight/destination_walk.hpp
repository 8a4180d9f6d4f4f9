#pragma once

// Walks a relative path below a root folder, one component at a time and never through a link,
// to learn how much of it exists and whether anything unsafe is in the way.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace halcyonbay::preflight {

struct DestinationCheck {
  // The deepest folder on the way that exists (the root when nothing below it does); for an
  // existing regular file, the folder that holds it.
  std::filesystem::path existing;
  // True when the whole path exists: a regular file, or a folder when `last_is_folder`.
  bool exists = false;
};

// Validates `relative` (without the Windows rules), then reads each entry's own metadata below
// `root`, stopping at the first missing one. Refuses a link anywhere on the way (even one pointing
// back inside the root), a non-folder where a folder must be and, for a file target, anything
// that is not a regular file. The root itself is not examined: callers resolve it themselves.
Result<DestinationCheck> check_destination(const std::filesystem::path& root,
                                           std::string_view relative, bool last_is_folder);

}  // namespace halcyonbay::preflight
