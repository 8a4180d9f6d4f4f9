/*
 * Fills Metadata from the system's stat calls. The three lookups differ in the call they make,
 * then share from_stat, so a file's fields compare equal whether it was reached by path or by
 * descriptor. A failed call returns the system's error.
 */
#include "platform/fs/metadata.hpp"

#include <sys/stat.h>

namespace halcyonbay::platform::fs {
namespace {

std::int64_t nanoseconds(const timespec& time) {
  // The seconds are widened before multiplying. Times before 1970 work too: 1.5 s before is tv_sec
  // -2 and tv_nsec 500000000, giving -1500000000.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 +
         static_cast<std::int64_t>(time.tv_nsec);
}

Metadata from_stat(const struct stat& st) {
  Metadata meta;
  meta.device = static_cast<std::uint64_t>(st.st_dev);
  meta.inode = static_cast<std::uint64_t>(st.st_ino);
  meta.size = static_cast<std::uint64_t>(st.st_size);
  meta.kind = kind_of_mode(st.st_mode);
  meta.mode = st.st_mode;
  meta.modified_ns = nanoseconds(st.st_mtim);
  meta.changed_ns = nanoseconds(st.st_ctim);
  return meta;
}

}  // namespace

FileKind kind_of_mode(mode_t mode) {
  // These macros test the type bits alone, so 0100644 and 0100600 both give file.
  if (S_ISREG(mode)) return FileKind::file;
  if (S_ISDIR(mode)) return FileKind::folder;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

FsResult<Metadata> metadata_nofollow(const std::filesystem::path& path) {
  auto c = detail::c_path(path);
  if (!c) return c.take_error();
  struct stat st;
  if (::lstat(*c, &st) != 0) return last_error();
  return from_stat(st);
}

FsResult<Metadata> metadata(const std::filesystem::path& path) {
  auto c = detail::c_path(path);
  if (!c) return c.take_error();
  struct stat st;
  if (::stat(*c, &st) != 0) return last_error();
  return from_stat(st);
}

FsResult<Metadata> metadata_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return last_error();
  return from_stat(st);
}

}  // namespace halcyonbay::platform::fs
