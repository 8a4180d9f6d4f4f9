#pragma once

// Copying bytes from one open file to another inside the kernel, without a trip through this
// process's memory (and, on some file systems, without copying the data at all).

#include <cstddef>
#include <optional>

#include "platform/fs/error.hpp"
#include "platform/fs/file.hpp"

namespace halcyonbay::platform::fs {

// Copies up to `size` bytes from the current position of `from` to the current position of `to`,
// advancing both. Returns how many bytes were copied, or nothing when the kernel cannot copy
// between these two files (different file systems, a file system without the operation); the
// caller then reads and writes the bytes itself from the same positions. 0 is the end of `from`,
// except that some virtual file systems answer 0 for files they cannot copy: a caller that
// expected more bytes reads on to tell.
FsResult<std::optional<std::size_t>> copy_range(File& from, File& to, std::size_t size);

}  // namespace halcyonbay::platform::fs
