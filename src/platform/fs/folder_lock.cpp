#include "platform/fs/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/format.hpp"

namespace halcyonbay::platform::fs {

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FolderLock> FolderLock::take(const std::filesystem::path& folder, std::string_view name,
                                    std::string_view busy_text) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(format("Could not create {}: {}", folder.string(), error.message()));
  const auto path = folder / std::string(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(format("Could not open {}: {}", path.string(), std::strerror(errno)));
  FolderLock lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return fail(std::string(busy_text));
    return fail(format("Could not lock {}: {}", path.string(), std::strerror(errno)));
  }
  return lock;
}

}  // namespace halcyonbay::platform::fs
