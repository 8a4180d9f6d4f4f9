/*
 * Reads the free space from statvfs, asking again when a signal interrupts the call.
 */
#include "platform/fs/space.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

namespace halcyonbay::platform::fs {

FsResult<std::uint64_t> available_space(const std::filesystem::path& path) {
  auto c = detail::c_path(path);
  if (!c) return c.take_error();
  struct statvfs info;
  for (;;) {
    if (::statvfs(*c, &info) == 0) break;
    if (errno != EINTR) return last_error();
  }
  std::uint64_t bytes = 0;
  // 2^53 blocks of 4096 bytes make 2^65, which would wrap to 0 and read as a full disk.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.f_bavail),
                             static_cast<std::uint64_t>(info.f_frsize), &bytes)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return bytes;
}

}  // namespace halcyonbay::platform::fs
