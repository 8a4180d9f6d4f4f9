#pragma once

// Making and reading folders. Entries are reported exactly as the file system holds them: names
// as raw bytes, links as links, in the file system's own order.

#include <dirent.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/error.hpp"
#include "platform/fs/metadata.hpp"

namespace halcyonbay::platform::fs {

// Creates the folder and every missing ancestor (permission bits 0777 before the umask). An
// existing folder is success; an existing non-folder on the way fails (EEXIST or ENOTDIR).
FsStatus create_folders(const std::filesystem::path& path);

// The permission bits of a folder only this user may enter: the application's data folder and
// the folders in it (PRIVATE_FILE_MODE, file.hpp, for its files).
inline constexpr mode_t PRIVATE_FOLDER_MODE = 0700;

// As create_folders, but every folder it makes is private (PRIVATE_FOLDER_MODE), and the folder at
// `path`, when it already existed, loses any access it gave its group and others, where the file
// system keeps such bits and the folder belongs to this user.
FsStatus create_private_folder(const std::filesystem::path& path);

struct FolderEntry {
  std::string name;                 // the raw bytes of the name, never "." or ".."
  FileKind kind = FileKind::other;  // of the entry itself: a link is reported as a link
};

// Reads a folder one entry at a time, so a caller can stop early in a huge folder.
class FolderReader {
 public:
  // Opens the folder; a symbolic link at `path` itself is refused (ENOTDIR).
  static FsResult<FolderReader> open(const std::filesystem::path& path);

  FolderReader(FolderReader&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
  FolderReader& operator=(FolderReader&& other) noexcept;
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader();

  // The next entry, or nothing at the end.
  FsResult<std::optional<FolderEntry>> next();

 private:
  explicit FolderReader(DIR* dir) : dir_(dir) {}
  DIR* dir_ = nullptr;
};

// Every entry of a folder, in the file system's order.
FsResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path);

}  // namespace halcyonbay::platform::fs
