#pragma once

// An exclusive lock on a folder for the life of one process, so two processes never write one
// state file. The lock is an flock on a lock file inside the folder: the system drops it when the
// process ends, however it ends, so a crash never leaves the folder locked.

#include <filesystem>

#include "common/result.hpp"

namespace halcyonbay::platform::fs {

// Why the lock could not be taken; the message names the path and the system's reason.
struct FolderLockError : Error {
  enum class Kind {
    busy,        // another process holds it
    not_a_file,  // something other than a regular file stands at the lock file's name
    other,
  };
  Kind kind = Kind::other;
};

class FolderLock {
 public:
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  ~FolderLock();

  // Creates the folder when missing and takes the lock on "{folder}/{name}".
  static Result<FolderLock, FolderLockError> take(const std::filesystem::path& folder,
                                                  std::string_view name);

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace halcyonbay::platform::fs
