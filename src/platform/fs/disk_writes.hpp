#pragma once

// How much a disk has written, as the kernel counts it for the block device a file lives on: a
// count that moves whenever the disk writes anything. A wait on a file's data can be stuck in one
// call long after the disk took the data (a journal commit waiting for data queued before it on a
// slow disk): the file's own count stands still then, the disk's does not. A file on a disk that
// keeps no such count (a network share, a file system over several disks, memory) has none.

#include <cstdint>
#include <optional>

namespace halcyonbay::platform::fs {

// Bytes written so far by the block device `device` (a Metadata::device), or none.
std::optional<std::uint64_t> disk_bytes_written(std::uint64_t device);

}  // namespace halcyonbay::platform::fs
