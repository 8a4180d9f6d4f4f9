#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.hpp"

namespace halcyonbay::preflight {

// Room kept free beyond what a job still needs, so that a receive never fills a disk to the brim.
inline constexpr std::uint64_t kSpaceHeadroom = 67'108'864;  // 64 MiB

// A job checks the free space before a file while its count of done files is a multiple of this:
// a statistics call per file would cost more than it tells.
inline constexpr std::uint64_t kSpaceCheckEvery = 16;

// Bytes an unprivileged user may still write on the file system of `folder` (saturating at the
// largest 64-bit value), or the system's error text.
Result<std::uint64_t> available_space(const std::filesystem::path& folder);

// Fails with the blocked prefix when fewer than `needed` + kSpaceHeadroom bytes are free (exactly
// that many passes) or when the free space cannot be read.
Status check_remaining_space(const std::filesystem::path& folder, std::uint64_t needed);

}  // namespace halcyonbay::preflight
