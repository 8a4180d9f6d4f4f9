#include "platform/fs/private_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs/file.hpp"
#include "platform/fs/folders.hpp"

namespace halcyonbay::platform::fs {
namespace {

// Drops the group's and others' bits of what `fd` holds, when it is this user's and of `type`.
// The descriptor's own metadata decides, so an entry replaced since it was looked at is judged as
// what was opened.
bool restrict_open(int fd, mode_t type, mode_t keep) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != type || st.st_uid != ::geteuid()) {
    return false;
  }
  if ((st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & keep);
  return true;
}

void restrict_file(int folder_fd, const char* name) {
  struct stat st {};
  if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return;
  // Non-blocking, so that a pipe put in the file's place since it was looked at opens at once.
  const int fd = open_at(folder_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return;
  (void)restrict_open(fd, S_IFREG, PRIVATE_FILE_MODE);
  ::close(fd);
}

// Restricts the folder open at `fd` and what `owned` names in it; closes `fd`.
void restrict_folder(int fd, const OwnedFolder& owned) {
  if (!restrict_open(fd, S_IFDIR, PRIVATE_FOLDER_MODE)) {
    ::close(fd);
    return;
  }
  for (const OwnedFolder& inner : owned.folders) {
    const int inner_fd = open_at(fd, inner.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (inner_fd >= 0) restrict_folder(inner_fd, inner);  // takes the descriptor
  }
  if (!owned.owns_file) {
    ::close(fd);
    return;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  for (;;) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !owned.owns_file(name)) continue;
    restrict_file(::dirfd(dir), name.c_str());
  }
  ::closedir(dir);
}

}  // namespace

void make_tree_private(const std::filesystem::path& folder, const OwnedFolder& owned) {
  auto c = detail::c_path(folder);
  if (!c) return;
  // The folder itself is taken where its path leads, as every other use of it does.
  const int fd = open_at(AT_FDCWD, *c, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  restrict_folder(fd, owned);
}

}  // namespace halcyonbay::platform::fs
