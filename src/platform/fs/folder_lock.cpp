#include "platform/fs/folder_lock.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/format.hpp"
#include "platform/fs/file.hpp"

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
  auto file = File::open(
      path, {.read = true, .write = true, .create = true, .nofollow = true, .mode = 0600});
  if (!file) return fail(format("Could not open {}: {}", path.string(), file.error().message));
  const int fd = file->release();
  FolderLock lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return fail(std::string(busy_text));
    return fail(format("Could not lock {}: {}", path.string(), std::strerror(errno)));
  }
  return lock;
}

}  // namespace halcyonbay::platform::fs
