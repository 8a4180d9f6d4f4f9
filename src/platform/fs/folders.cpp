#include "platform/fs/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/file.hpp"

namespace halcyonbay::platform::fs {
namespace {

FsStatus make_folder(const std::filesystem::path& path, mode_t mode) {
  auto c = detail::c_path(path);
  if (!c) return c.take_error();
  if (::mkdir(*c, mode) == 0) return {};
  int code = errno;
  if (code == EEXIST) {
    // Something is there already: fine when it is a folder (or a link to one), as with mkdir -p.
    auto meta = metadata(path);
    if (meta && meta->is_folder()) return {};
  }
  return os_error(code);
}

FileKind kind_of_type(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileKind::file;
    case DT_DIR:
      return FileKind::folder;
    case DT_LNK:
      return FileKind::symlink;
    default:
      return FileKind::other;
  }
}

// Makes the folder and every missing ancestor with `mode` (before the umask).
FsStatus make_folders(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return os_error(ENOENT);
  auto made = make_folder(path, mode);
  if (made || made.error().code != ENOENT) return made;
  // A parent is missing: make the ancestors first, then this one.
  auto parent = path.parent_path();
  if (parent.empty() || parent == path) return made;
  // "a/b/" has the parent "a/b"; step over the trailing separator.
  if (!path.has_filename()) return make_folders(parent, mode);
  HB_TRY(make_folders(parent, mode));
  return make_folder(path, mode);
}

}  // namespace

FsStatus create_folders(const std::filesystem::path& path) {
  return make_folders(path, 0777);
}

FsStatus create_private_folder(const std::filesystem::path& path) {
  HB_TRY(make_folders(path, PRIVATE_FOLDER_MODE));
  // A folder an older build or the user made keeps its owner's bits and loses the others'. Where
  // the file system has no such bits, or the folder is not this user's, it stays as it is.
  auto folder = File::open(path, {.read = true, .folder = true});
  if (!folder) return {};
  auto meta = folder->metadata();
  if (meta && (meta->mode & 077) != 0) (void)::fchmod(folder->fd(), meta->mode & 0700);
  return {};
}

FsResult<FolderReader> FolderReader::open(const std::filesystem::path& path) {
  auto folder = File::open_dir_nofollow(path);
  if (!folder) return folder.take_error();
  DIR* dir = ::fdopendir(folder->fd());
  if (dir == nullptr) return last_error();
  folder->release();  // the DIR stream owns the descriptor now
  return FolderReader(dir);
}

FolderReader& FolderReader::operator=(FolderReader&& other) noexcept {
  if (this != &other) {
    if (dir_ != nullptr) ::closedir(dir_);
    dir_ = other.dir_;
    other.dir_ = nullptr;
  }
  return *this;
}

FolderReader::~FolderReader() {
  if (dir_ != nullptr) ::closedir(dir_);
}

FsResult<std::optional<FolderEntry>> FolderReader::next() {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (entry == nullptr) {
      if (errno != 0) return last_error();
      return std::optional<FolderEntry>();
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    FolderEntry out{entry->d_name, kind_of_type(entry->d_type)};
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems leave the type out; ask for the entry's own metadata instead.
      struct stat st;
      if (::fstatat(::dirfd(dir_), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since it was read: no longer an entry
        return last_error();
      }
      out.kind = kind_of_mode(st.st_mode);
    }
    return std::optional<FolderEntry>(std::move(out));
  }
}

FsResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) {
  auto reader = FolderReader::open(path);
  if (!reader) return reader.take_error();
  std::vector<FolderEntry> entries;
  for (;;) {
    auto entry = reader->next();
    if (!entry) return entry.take_error();
    if (!*entry) return entries;
    entries.push_back(std::move(**entry));
  }
}

}  // namespace halcyonbay::platform::fs
