#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/fs/error.hpp"

namespace halcyonbay::platform::fs {

// Bytes an unprivileged user may still write on the file system that holds `path` (the blocks
// available to non-root users times the fragment size), saturating at the largest 64-bit value.
FsResult<std::uint64_t> available_space(const std::filesystem::path& path);

}  // namespace halcyonbay::platform::fs
