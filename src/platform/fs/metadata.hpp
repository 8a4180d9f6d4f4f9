#pragma once

// What the system knows about one directory entry: enough to tell a file from a folder or a link,
// to recognise the same file again (device, inode, size, modification and change times) and to
// check space.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "platform/fs/error.hpp"

namespace halcyonbay::platform::fs {

enum class FileKind { file, folder, symlink, other };

struct Metadata {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  FileKind kind = FileKind::other;
  mode_t mode = 0;               // the full st_mode: kind and permission bits
  std::int64_t modified_ns = 0;  // nanoseconds since 1970-01-01 UTC, negative before
  // When the content or the metadata last changed. Unlike the modification time, no program can
  // set it: a writer that puts the modification time back still moves this one.
  std::int64_t changed_ns = 0;

  bool is_file() const { return kind == FileKind::file; }
  bool is_folder() const { return kind == FileKind::folder; }
  bool is_symlink() const { return kind == FileKind::symlink; }
};

// The entry's own metadata; a symbolic link is reported as a link, never followed (lstat).
FsResult<Metadata> metadata_nofollow(const std::filesystem::path& path);
// The metadata of what the path finally names, following links (stat).
FsResult<Metadata> metadata(const std::filesystem::path& path);
// The metadata of an open descriptor (fstat).
FsResult<Metadata> metadata_of(int fd);

FileKind kind_of_mode(mode_t mode);

}  // namespace halcyonbay::platform::fs
