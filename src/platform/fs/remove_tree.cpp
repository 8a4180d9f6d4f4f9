#include "platform/fs/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/fs/file.hpp"

namespace halcyonbay::platform::fs {
namespace {

using Listed = std::function<void(const std::filesystem::path&)>;

// The names in the folder open at `folder`, read through a descriptor of its own.
FsResult<std::vector<std::string>> names_in(int folder) {
  const int listing = ::dup(folder);
  if (listing < 0) return last_error();
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    FsError error = last_error();
    ::close(listing);
    return error;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) return os_error(read_error);
  return names;
}

FsStatus remove_entry(int parent, const std::string& name, const std::filesystem::path& shown,
                      const Listed& listed);

// Removes everything in the folder open at `folder`.
FsStatus empty_folder(int folder, const std::filesystem::path& shown, const Listed& listed) {
  auto names = names_in(folder);
  if (!names) return names.take_error();
  if (listed) listed(shown);
  for (const std::string& name : *names) {
    if (auto removed = remove_entry(folder, name, listed ? shown / name : shown, listed);
        !removed) {
      return removed;
    }
  }
  return {};
}

// Removes the entry `name` of the folder open at `parent`. A folder is opened through the
// entry itself, refusing a link; whatever cannot be opened as a folder is removed as a name.
FsStatus remove_entry(int parent, const std::string& name, const std::filesystem::path& shown,
                      const Listed& listed) {
  // Non-blocking, so that a pipe put there meanwhile never holds the open.
  File folder(open_at(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
  if (!folder.is_open()) {
    if (errno == ENOENT) return {};
    if (errno != ENOTDIR && errno != ELOOP) return last_error();
    if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    return last_error();
  }
  if (auto emptied = empty_folder(folder.fd(), shown, listed); !emptied) return emptied;
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
  // Something else took the name since the folder was opened: the name goes, never its target.
  if (errno == ENOTDIR && ::unlinkat(parent, name.c_str(), 0) == 0) return {};
  return last_error();
}

}  // namespace

FsStatus remove_tree(const std::filesystem::path& path) {
  return detail::remove_tree(path, {});
}

FsStatus detail::remove_tree(const std::filesystem::path& path, const Listed& listed) {
  if (auto c = detail::c_path(path); !c) return c.take_error();
  // "folder/" names the folder.
  const std::filesystem::path named = path.has_filename() ? path : path.parent_path();
  const std::filesystem::path name = named.filename();
  if (name.empty() || name == "." || name == "..") return os_error(EINVAL);
  const std::filesystem::path holder = named.parent_path();
  File parent(open_at(AT_FDCWD, holder.empty() ? "." : holder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!parent.is_open()) return errno == ENOENT ? FsStatus() : last_error();
  return remove_entry(parent.fd(), name.native(), path, listed);
}

}  // namespace halcyonbay::platform::fs
