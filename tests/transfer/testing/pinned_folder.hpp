#pragma once

// A folder whose entries cannot be removed or renamed while the pin lasts, as a bind mount, a
// network share or a folder without write permission leaves them: the files in it can still be
// opened and written. Its write bits go; a process that permission bits do not bind makes it
// immutable instead. Undone when the pin goes.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/file_permissions.hpp"

namespace halcyonbay::transfer::testing {

class PinnedFolder {
 public:
  explicit PinnedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (by_permissions_) {
      pinned_ = ::chmod(folder_.c_str(), 0555) == 0;
      return;
    }
    pinned_ = set_immutable(true);
  }
  ~PinnedFolder() {
    if (!pinned_) return;
    if (by_permissions_) {
      (void)::chmod(folder_.c_str(), 0755);
    } else {
      (void)set_immutable(false);
    }
  }
  PinnedFolder(const PinnedFolder&) = delete;
  PinnedFolder& operator=(const PinnedFolder&) = delete;

  // False where the file system or the process cannot pin a folder.
  bool pinned() const { return pinned_; }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path folder_;
  const bool by_permissions_ = test_support::file_permissions_bind();
  bool pinned_ = false;
};

}  // namespace halcyonbay::transfer::testing
