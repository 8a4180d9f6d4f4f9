#pragma once

// Making a file durable on a disk that takes writes into memory at once and writes them out slowly
// (a USB 1.1 stick, a share over weak Wi-Fi, an encrypted or throttled disk): one fsync of it may
// wait minutes and shows nothing meanwhile. Writing its data out slice by slice first shows how far
// the disk got, so that a wait on it can tell a slow disk from one that has stopped. A slice is
// small enough that the slowest disk a user may have (tens of KB/s) finishes several within any
// stall limit.

#include <cstdint>
#include <functional>

#include "platform/fs/error.hpp"

namespace halcyonbay::platform::fs {

inline constexpr std::uint64_t SYNC_SLICE_BYTES = 65'536;

// Forces the data and metadata of the file open at `fd` to stable storage, as sync_fd does. A
// file larger than SYNC_SLICE_BYTES is first written out in slices of that size, each waited for
// before the next, with `slice_written(bytes)` after each; the disk gets all of the file's data at
// once, so it never waits between slices. Retried when interrupted.
FsStatus sync_in_slices(int fd, const std::function<void(std::uint64_t bytes)>& slice_written);

}  // namespace halcyonbay::platform::fs
