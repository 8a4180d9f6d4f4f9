/*
 * Each function first turns its paths into C strings, and a path that detail::c_path refuses ends
 * the call before the file system is touched. One system call then does the work, and its errno
 * becomes the error returned. rename_no_replace alone sorts errno further, so that its caller can
 * tell a refused operation from a failed one.
 */
#include "platform/fs/rename.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace halcyonbay::platform::fs {

FsResult<ExclusiveRename> rename_no_replace(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  auto c_from = detail::c_path(from);
  if (!c_from) return c_from.take_error();
  auto c_to = detail::c_path(to);
  if (!c_to) return c_to.take_error();
  if (::renameat2(AT_FDCWD, *c_from, AT_FDCWD, *c_to, RENAME_NOREPLACE) == 0) {
    return ExclusiveRename::renamed;
  }
  // EEXIST and EXDEV are not in the list, so they reach the default and come back as errors, not
  // as a reason to fall back.
  switch (errno) {
    // The kernel or the file system does not know the flag (EINVAL), the call is missing
    // (ENOSYS), or a sandbox filters it (EPERM); the operation itself is what is refused.
    case EINVAL:
    case ENOSYS:
    // Linux gives ENOTSUP and EOPNOTSUPP the same value, and two equal case labels do not compile,
    // so the second is conditional.
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case EPERM:
      return ExclusiveRename::unsupported;
    default:
      return last_error();
  }
}

FsStatus rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto c_from = detail::c_path(from);
  if (!c_from) return c_from.take_error();
  auto c_to = detail::c_path(to);
  if (!c_to) return c_to.take_error();
  // When both names are already links to the same file, rename succeeds and does nothing, so
  // `from` is still there.
  if (::rename(*c_from, *c_to) != 0) return last_error();
  return {};
}

FsStatus hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
  auto c_existing = detail::c_path(existing);
  if (!c_existing) return c_existing.take_error();
  auto c_link = detail::c_path(link);
  if (!c_link) return c_link.take_error();
  if (::linkat(AT_FDCWD, *c_existing, AT_FDCWD, *c_link, 0) != 0) return last_error();
  return {};
}

FsStatus remove_file(const std::filesystem::path& path) {
  auto c = detail::c_path(path);
  if (!c) return c.take_error();
  if (::unlink(*c) != 0) return last_error();
  return {};
}

FsStatus remove_folder(const std::filesystem::path& path) {
  auto c = detail::c_path(path);
  if (!c) return c.take_error();
  if (::rmdir(*c) != 0) return last_error();
  return {};
}

}  // namespace halcyonbay::platform::fs
