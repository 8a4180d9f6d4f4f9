/*
 * Checks a received relative path before joining it to a root, and finds free numbered names by
 * probing the disk. The check works on the text alone and resolves no links, and the probe
 * reserves nothing: a name reported free can be taken before it is used.
 */
#include "transfer/shared/destination_paths.hpp"

#include <string>

#include "common/format.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/unicode/utf8.hpp"

namespace halcyonbay::transfer {

Result<std::filesystem::path> safe_destination(const std::filesystem::path& root,
                                               std::string_view relative) {
  auto rejected = [&] { return fail(format("Unsafe destination path rejected: {}", relative)); };
  if (relative.empty() || relative.front() == '/') return rejected();
  bool first = true;
  bool any_name = false;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view piece = relative.substr(start, end - start);
    // Stepping past the separator also ends the loop after the last piece: for "a/b" `start` goes
    // 0, 2, 4, and 4 exceeds the size 3.
    start = end + 1;
    // A leading "." stays a component of its own; inner ones and repeated separators vanish.
    if (piece == ".." || (first && piece == ".")) return rejected();
    first = false;
    if (!piece.empty() && piece != ".") any_name = true;
  }
  if (!any_name) return rejected();
  return root / std::filesystem::path(std::string(relative));
}

std::filesystem::path numbered_destination(const std::filesystem::path& path, int n) {
  const std::string stem = platform::unicode::path_to_utf8_lossy(path.stem().native());
  return path.parent_path() / format("{} ({}){}", stem, n, path.extension().native());
}

std::filesystem::path available_destination(const std::filesystem::path& path) {
  if (!platform::fs::metadata(path)) return path;
  // Each candidate is built from the original path, so a taken "a (1).txt" is followed by "a
  // (2).txt".
  for (int n = 1; n <= NUMBERED_DESTINATIONS; ++n) {
    auto candidate = numbered_destination(path, n);
    if (!platform::fs::metadata(candidate)) return candidate;
  }
  return path;
}

}  // namespace halcyonbay::transfer
