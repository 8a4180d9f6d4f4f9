#include "platform/fs/copy_range.hpp"

#include <unistd.h>

#include <cerrno>

namespace halcyonbay::platform::fs {

FsResult<std::optional<std::size_t>> copy_range(File& from, File& to, std::size_t size) {
  for (;;) {
    ssize_t copied = ::copy_file_range(from.fd(), nullptr, to.fd(), nullptr, size, 0);
    if (copied >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(copied));
    switch (errno) {
      case EINTR:
        continue;
      case EXDEV:       // different file systems
      case EINVAL:      // not regular files, or a file system without the operation
      case ENOSYS:      // a kernel without the call
      case EOPNOTSUPP:  // a file system that refuses it
        return std::optional<std::size_t>();
      default:
        return last_error();
    }
  }
}

}  // namespace halcyonbay::platform::fs
