#pragma once

#include <filesystem>

#include "platform/fs/error.hpp"

namespace halcyonbay::platform::fs {

// The absolute path with every link, "." and ".." resolved (realpath); everything on the way must
// exist, so a dangling link fails with ENOENT.
FsResult<std::filesystem::path> canonical(const std::filesystem::path& path);

}  // namespace halcyonbay::platform::fs
