#include "platform/fs/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/format.hpp"
#include "platform/fs/file.hpp"

namespace halcyonbay::platform::fs {
namespace {

using Listed = std::function<void(const std::filesystem::path&)>;

// Opens `name` in the folder open at `parent` as a folder, never through a link. Non-blocking, so
// that a pipe put there meanwhile never holds the open.
File open_folder_at(int parent, const char* name) {
  return File(open_at(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
}

// Right after open_folder_at failed for `name`, with its errno: whatever cannot be opened as a
// folder (a file, a link) goes as a name; one that is gone already is success.
FsStatus remove_unopened(int parent, const char* name) {
  if (errno == ENOENT) return {};
  if (errno != ENOTDIR && errno != ELOOP) return last_error();
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return {};
  return last_error();
}

// Which folder a descriptor holds, whatever name it has by now.
struct DirectoryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const DirectoryIdentity&) const = default;
};

FsResult<DirectoryIdentity> identity_of(int folder) {
  struct stat status {};
  if (::fstat(folder, &status) != 0) return last_error();
  return DirectoryIdentity{status.st_dev, status.st_ino};
}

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

// Removes the name of an emptied folder from the folder open at `parent`. Something else took
// the name since the folder was opened: the name goes, never its target.
FsStatus remove_emptied(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
  if (errno == ENOTDIR && ::unlinkat(parent, name.c_str(), 0) == 0) return {};
  return last_error();
}

// A folder of the walk that is not yet empty: its name in the folder above, which folder it is,
// and its entries not yet removed.
struct FolderToEmpty {
  std::string name;
  DirectoryIdentity identity;
  std::vector<std::string> left;
  std::filesystem::path shown;  // for `listed` only
};

// `shown` with the names of the walk's folders below the top one.
std::filesystem::path walked_path(const std::filesystem::path& shown,
                                  const std::vector<FolderToEmpty>& levels) {
  std::filesystem::path folder = shown.has_filename() ? shown : shown.parent_path();
  for (std::size_t i = 1; i < levels.size(); ++i)
    folder /= levels[i].name;
  return folder;
}

// The value of the line "mnt_id:" of a descriptor's entry in /proc/self/fdinfo.
std::optional<detail::MountId> mount_id_in(std::string_view fdinfo) {
  constexpr std::string_view kField = "mnt_id:";
  while (!fdinfo.empty()) {
    const std::size_t end = std::min(fdinfo.find('\n'), fdinfo.size());
    std::string_view line = fdinfo.substr(0, end);
    fdinfo.remove_prefix(std::min(end + 1, fdinfo.size()));
    if (!line.starts_with(kField)) continue;
    line.remove_prefix(kField.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    detail::MountId id = 0;
    const auto [past, failed] = std::from_chars(line.data(), line.data() + line.size(), id);
    if (failed != std::errc() || past != line.data() + line.size()) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

FsError another_filesystem(const std::filesystem::path& folder) {
  FsError error;
  error.code = EXDEV;
  error.message = format(
      "{} was left as it is: another filesystem is mounted on it, and nothing on it is removed",
      folder.string());
  return error;
}

FsError unknown_filesystem(const std::filesystem::path& folder) {
  FsError error;
  error.code = ENOTSUP;
  error.message = format(
      "{} was left as it is: the system does not tell which filesystem it is on, and nothing on "
      "it is removed",
      folder.string());
  return error;
}

FsError moved_during_removal(const std::filesystem::path& folder) {
  FsError error;
  error.code = ESTALE;
  error.message = format("{} was moved while it was being removed", folder.string());
  return error;
}

// Empties the folder `name` of the folder open at `holder`, open at `top`, then removes it.
//
// Only the folder in hand is held open below the top one, however deep the tree: the walk goes
// down through each entry itself, closing the folder above, and comes back up through "..",
// which must be the very folder it came down from. A folder moved meanwhile (its ".." is another
// folder, which may hold the same names) ends the walk there, so that nothing outside the tree
// is removed. The top folder and its holder stay open, so the last steps never need "..".
// A folder on another mount than the top one, or on one the system does not tell, ends the walk
// before anything on it is listed.
FsStatus remove_folder(int holder, const std::string& name, File top,
                       const std::filesystem::path& shown, const Listed& listed,
                       const detail::MountOf& mount_of) {
  auto top_identity = identity_of(top.fd());
  if (!top_identity) return top_identity.take_error();
  auto top_mount = mount_of(top.fd());
  if (!top_mount) return top_mount.take_error();
  std::vector<FolderToEmpty> levels;
  auto listed_top = names_in(top.fd());
  if (!listed_top) return listed_top.take_error();
  levels.push_back(FolderToEmpty{name, *top_identity, std::move(*listed_top),
                                 listed ? shown : std::filesystem::path()});
  if (listed) listed(shown);
  File here;  // the folder in hand below the top one
  auto in_hand = [&] { return here.is_open() ? here.fd() : top.fd(); };

  for (;;) {
    FolderToEmpty& level = levels.back();
    if (!level.left.empty()) {
      const std::string entry = std::move(level.left.back());
      level.left.pop_back();
      File folder = open_folder_at(in_hand(), entry.c_str());
      if (!folder.is_open()) {
        if (auto removed = remove_unopened(in_hand(), entry.c_str()); !removed) return removed;
        continue;
      }
      auto mount = mount_of(folder.fd());
      if (!mount) return mount.take_error();
      if (!*mount || !*top_mount) return unknown_filesystem(walked_path(shown, levels) / entry);
      if (*mount != *top_mount) return another_filesystem(walked_path(shown, levels) / entry);
      auto identity = identity_of(folder.fd());
      if (!identity) return identity.take_error();
      auto names = names_in(folder.fd());
      if (!names) return names.take_error();
      const std::filesystem::path entry_shown =
          listed ? level.shown / entry : std::filesystem::path();
      levels.push_back(FolderToEmpty{entry, *identity, std::move(*names), entry_shown});
      if (listed) listed(entry_shown);
      here = std::move(folder);
      continue;
    }
    if (levels.size() == 1) break;
    const std::string emptied = std::move(level.name);
    levels.pop_back();
    if (levels.size() == 1) {
      (void)here.close();
    } else {
      File above = open_folder_at(here.fd(), "..");
      if (!above.is_open()) return last_error();
      auto identity = identity_of(above.fd());
      if (!identity) return identity.take_error();
      if (*identity != levels.back().identity) {
        return moved_during_removal(walked_path(shown, levels) / emptied);
      }
      here = std::move(above);
    }
    if (auto removed = remove_emptied(in_hand(), emptied); !removed) return removed;
  }
  (void)top.close();
  return remove_emptied(holder, name);
}

}  // namespace

FsStatus remove_tree(const std::filesystem::path& path) {
  return detail::remove_tree(path, {});
}

FsResult<std::optional<detail::MountId>> detail::mount_of(int folder, Statx statx) {
  using Found = std::optional<MountId>;
  struct statx status {};
  if (statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &status) != 0)
    return last_error();
  if ((status.stx_mask & STATX_MNT_ID) != 0) return Found(status.stx_mnt_id);
  // The same id, as a kernel before 5.8 gives it; the device alone cannot tell a bind mount.
  File info(open_at(AT_FDCWD, format("/proc/self/fdinfo/{}", folder).c_str(), O_RDONLY));
  if (!info.is_open()) return Found();
  auto text = info.read_to_end();
  if (!text) return Found();
  return mount_id_in(*text);
}

FsStatus detail::remove_tree(const std::filesystem::path& path, const Listed& listed,
                             const MountOf& mount_of) {
  if (auto c = detail::c_path(path); !c) return c.take_error();
  // "folder/" names the folder.
  const std::filesystem::path named = path.has_filename() ? path : path.parent_path();
  const std::filesystem::path name = named.filename();
  if (name.empty() || name == "." || name == "..") return os_error(EINVAL);
  const std::filesystem::path holder = named.parent_path();
  File parent(open_at(AT_FDCWD, holder.empty() ? "." : holder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!parent.is_open()) return errno == ENOENT ? FsStatus() : last_error();
  File top = open_folder_at(parent.fd(), name.c_str());
  if (!top.is_open()) return remove_unopened(parent.fd(), name.c_str());
  return remove_folder(parent.fd(), name.native(), std::move(top), path, listed, mount_of);
}

}  // namespace halcyonbay::platform::fs
