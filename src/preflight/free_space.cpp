/*
 * Reads the free space of a folder's file system and compares it with a job's remaining need plus
 * a fixed headroom. A failed read blocks the job just as a shortage does.
 */
#include "preflight/free_space.hpp"

#include <limits>

#include "common/format.hpp"
#include "platform/fs/space.hpp"
#include "platform/unicode/utf8.hpp"
#include "preflight/blocked_prefix.hpp"

namespace halcyonbay::preflight {

Result<std::uint64_t> available_space(const std::filesystem::path& folder) {
  auto space = platform::fs::available_space(folder);
  if (!space) return fail(space.error().message);
  return *space;
}

Status check_remaining_space(const std::filesystem::path& folder, std::uint64_t needed) {
  auto space = available_space(folder);
  if (!space) {
    return fail(format("{}Cannot check free space of {}: {}", kBlockedPrefix,
                       platform::unicode::path_to_utf8_lossy(folder.native()),
                       space.error().message));
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Tests the room before adding, because the unsigned sum would wrap: a need 10 below the maximum
  // would come out as 67,108,853 bytes and pass on an ordinary disk.
  std::uint64_t required = needed > kMax - kSpaceHeadroom ? kMax : needed + kSpaceHeadroom;
  if (*space < required) {
    return fail(
        format("{}Destination space is running low. Free space and retry; saved data is retained.",
               kBlockedPrefix));
  }
  return {};
}

}  // namespace halcyonbay::preflight
