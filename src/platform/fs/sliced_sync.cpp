#include "platform/fs/sliced_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/file.hpp"

namespace halcyonbay::platform::fs {

namespace {

// sync_file_range(2), retried when interrupted: 0, or -1 with errno set.
int sync_range(int fd, std::uint64_t offset, std::uint64_t bytes, unsigned int flags) {
  int done;
  do {
    done = ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(bytes), flags);
  } while (done != 0 && errno == EINTR);
  return done;
}

}  // namespace

bool start_write_back(int fd, std::uint64_t offset, std::uint64_t bytes, std::uint64_t piece) {
  for (std::uint64_t at = 0; at < bytes; at += piece) {
    const std::uint64_t request = std::min(piece, bytes - at);
    if (sync_range(fd, offset + at, request, SYNC_FILE_RANGE_WRITE) != 0) return false;
  }
  return true;
}

FsStatus wait_written_back(int fd, std::uint64_t offset, std::uint64_t bytes) {
  constexpr unsigned int kWriteAndWait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (sync_range(fd, offset, bytes, kWriteAndWait) != 0) return last_error();
  return {};
}

FsStatus sync_in_slices(int fd, const std::function<void(std::uint64_t bytes)>& slice_written) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return last_error();
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // Whatever of the file is not on its way to the disk yet goes now, in pieces (so that the disk
  // never waits between slices, and nothing is left for the system to write out in larger
  // requests). A file that cannot be written out by range (not a regular file) is only synced.
  if (size > SliceSize::kSmallest && start_write_back(fd, 0, size)) {
    SliceSize slice;
    for (std::uint64_t offset = 0; offset < size;) {
      const std::uint64_t bytes = std::min(slice.bytes(), size - offset);
      const auto began = std::chrono::steady_clock::now();
      HB_TRY(wait_written_back(fd, offset, bytes));
      slice.took(std::chrono::steady_clock::now() - began);
      slice_written(bytes);
      offset += bytes;
    }
  }
  return sync_fd(fd);
}

}  // namespace halcyonbay::platform::fs
