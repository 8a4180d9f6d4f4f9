/*
 * Makes the folder, opens or creates the lock file in it, then asks for an exclusive flock without
 * waiting. The open descriptor is the lock, and the FolderLock returned owns it until its
 * destructor.
 */
#include "platform/fs/folder_lock.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/format.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/metadata.hpp"

namespace halcyonbay::platform::fs {
namespace {

FolderLockError lock_error(FolderLockError::Kind kind, std::string message) {
  FolderLockError error;
  error.message = std::move(message);
  error.kind = kind;
  return error;
}

}  // namespace

FolderLock::~FolderLock() {
  // Closing gives up the flock; a moved-from lock holds -1 and closes nothing. The lock file keeps
  // its name, so later takers meet on the same inode.
  if (fd_ >= 0) ::close(fd_);
}

Result<FolderLock, FolderLockError> FolderLock::take(const std::filesystem::path& folder,
                                                     std::string_view name) {
  using Kind = FolderLockError::Kind;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return lock_error(Kind::other,
                      format("Could not create {}: {}", folder.string(), error.message()));
  }
  const auto path = folder / std::string(name);
  auto file = File::open(
      path, {.read = true, .write = true, .create = true, .nofollow = true, .mode = 0600});
  if (!file) {
    // Links are not followed here, so a symbolic link that the open refused gives not_a_file,
    // while a regular file without permission gives other.
    auto there = metadata_nofollow(path);
    return lock_error(there && !there->is_file() ? Kind::not_a_file : Kind::other,
                      format("Could not open {}: {}", path.string(), file.error().message));
  }
  const int fd = file->release();
  // From here the destructor closes the descriptor on each error return below.
  FolderLock lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      return lock_error(Kind::busy, format("{} is held by another process", path.string()));
    return lock_error(Kind::other,
                      format("Could not lock {}: {}", path.string(), std::strerror(errno)));
  }
  return lock;
}

}  // namespace halcyonbay::platform::fs
