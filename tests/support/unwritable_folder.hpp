#pragma once

// A folder that refuses new files while this lives, as a read-only mount or a folder of another
// user would: its write bits go, which binds the test program (support/file_permissions.hpp), and
// where permission bits do not bind it the immutable flag is set as well, where the file system
// keeps it. Tests skip where neither holds.
//
//   UnwritableFolder locked(dir / "dst");
//   if (!locked.refuses()) GTEST_SKIP() << "...";
//   EXPECT_EQ(..., locked.reason());  // "Operation not permitted (os error 1)" or the like

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/file_permissions.hpp"

namespace halcyonbay::test_support {

class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    ::chmod(folder_.c_str(), 0555);
    if (!file_permissions_bind()) set_immutable(true);
    const auto probe = folder_ / ".probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
    } else {
      error_ = errno;
    }
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  ~UnwritableFolder() {
    if (immutable_) set_immutable(false);
    ::chmod(folder_.c_str(), 0755);
  }

  bool refuses() const { return error_ != 0; }
  // What the system says to a new file there, as the application's sentences quote it.
  std::string reason() const {
    return std::string(std::strerror(error_)) + " (os error " + std::to_string(error_) + ")";
  }

 private:
  void set_immutable(bool on) {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) immutable_ = on;
    }
    ::close(fd);
  }

  std::filesystem::path folder_;
  bool immutable_ = false;
  int error_ = 0;
};

}  // namespace halcyonbay::test_support
