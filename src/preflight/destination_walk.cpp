/*
 * Walks a relative path down from the root, reading each entry without following links. Two paths
 * advance together: one names the entry under inspection, the other the last folder known to be
 * real. The walk ends at the first missing entry, at the last component or at the first conflict,
 * which becomes an error.
 */
#include "preflight/destination_walk.hpp"

#include "common/format.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/unicode/utf8.hpp"
#include "preflight/validate_relative.hpp"

namespace halcyonbay::preflight {

namespace fs = platform::fs;

Result<DestinationCheck> check_destination(const std::filesystem::path& root,
                                           std::string_view relative, bool last_is_folder) {
  HB_TRY(validate_relative(relative, false));

  std::filesystem::path current = root;
  // Moves forward only once an entry has proved to be a folder. For "a/b.txt" with only "a" on
  // disk, the result is root/a and false.
  std::filesystem::path existing = root;
  std::size_t start = 0;
  while (true) {
    std::size_t end = relative.find('/', start);
    bool last = end == std::string_view::npos;
    current /= relative.substr(start, last ? std::string_view::npos : end - start);
    std::string shown = platform::unicode::path_to_utf8_lossy(current.native());

    auto metadata = fs::metadata_nofollow(current);
    if (!metadata) {
      if (metadata.error().not_found()) return DestinationCheck{existing, false};
      return fail(format("Cannot inspect destination {}: {}", relative, metadata.error().message));
    }
    if (metadata->is_symlink()) {
      return fail(format(
          "Destination contains a link/reparse point: {}. Choose a plain receive folder.", shown));
    }
    // Only the last component of a file target may be a regular file; earlier components fall
    // through to the folder test.
    if (last && !last_is_folder) {
      if (metadata->is_file()) return DestinationCheck{existing, true};
      return fail(format("A folder or special file conflicts with: {}", shown));
    }
    if (!metadata->is_folder()) {
      return fail(format("A file blocks the destination folder: {}", shown));
    }
    existing = current;
    if (last) return DestinationCheck{existing, true};
    start = end + 1;
  }
}

}  // namespace halcyonbay::preflight
