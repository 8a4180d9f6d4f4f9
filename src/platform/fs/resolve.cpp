/*
 * Resolves a path with realpath, which allocates the answer itself when given no buffer; it is
 * freed once copied into the returned path.
 */
#include "platform/fs/resolve.hpp"

#include <stdlib.h>

#include <memory>

namespace halcyonbay::platform::fs {

FsResult<std::filesystem::path> canonical(const std::filesystem::path& path) {
  auto c = detail::c_path(path);
  if (!c) return c.take_error();
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(*c, nullptr), &::free);
  if (!resolved) return last_error();
  return std::filesystem::path(resolved.get());
}

}  // namespace halcyonbay::platform::fs
