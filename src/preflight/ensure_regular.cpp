/*
 * Looks at a single entry without following a final link and lets through only a regular file or
 * nothing at all, so the caller can go on to open that name.
 */
#include "preflight/ensure_regular.hpp"

#include "common/format.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/unicode/utf8.hpp"
#include "preflight/blocked_prefix.hpp"

namespace halcyonbay::preflight {

Status ensure_regular_or_missing(const std::filesystem::path& path) {
  auto metadata = platform::fs::metadata_nofollow(path);
  if (!metadata) {
    // A missing entry is a success; other failed reads block the job.
    if (metadata.error().not_found()) return {};
    return fail(
        format("{}Cannot inspect destination file: {}", kBlockedPrefix, metadata.error().message));
  }
  if (metadata->is_file()) return {};
  return fail(format("{}Unsafe file/link at {}", kBlockedPrefix,
                     platform::unicode::path_to_utf8_lossy(path.native())));
}

}  // namespace halcyonbay::preflight
