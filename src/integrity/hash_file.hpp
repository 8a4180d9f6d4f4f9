#pragma once

// Every whole-file SHA-256 of the system: streamed in 1 MiB reads, refusing anything but a regular
// file, and failing when the file is not the size the caller expects or changes while it is read,
// so that a digest always describes one stable state of the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"

namespace halcyonbay::integrity {

inline constexpr std::size_t HASH_READ_BYTES = 1'048'576;

// Runs before every read, the last one (that finds the end) included; an error ends the hash with
// its text. This is how a cancelled job or a stopped receive ends a long hash within one read.
using BeforeRead = std::function<Status()>;

// The digest as 64 lower-case hexadecimal digits. Blocking: run it on the blocking pool.
Result<std::string> hash_file(const std::filesystem::path& path, std::uint64_t expected_size,
                              const BeforeRead& before_read = {});

}  // namespace halcyonbay::integrity
