#pragma once

// Turning a received relative path into a final path, and finding a free name for the
// "keep-both" rule.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace halcyonbay::transfer {

// `root` joined with `relative` when that names something strictly below `root`: an empty,
// absolute or "./"-led path, or one with a ".." anywhere, fails with "Unsafe destination path
// rejected: {}".
Result<std::filesystem::path> safe_destination(const std::filesystem::path& root,
                                               std::string_view relative);

// `path` when nothing is there (links followed), else the first free numbered_destination for
// n = 1 ... NUMBERED_DESTINATIONS. When every candidate is taken, `path` itself comes back and the
// no-replace commit refuses it.
std::filesystem::path available_destination(const std::filesystem::path& path);

inline constexpr int NUMBERED_DESTINATIONS = 9'999;

// "stem (n).ext" in the folder of `path` ("report (1).pdf", "archive.tar (1).gz", ".profile (1)").
std::filesystem::path numbered_destination(const std::filesystem::path& path, int n);

}  // namespace halcyonbay::transfer
