/*
 * Records a file's identity, size and times from its open descriptor, and later compares them with
 * a fresh reading and with what the path leads to.
 */
#include "transfer/shared/source_stamp.hpp"

#include "common/format.hpp"
#include "platform/fs/metadata.hpp"
#include "preflight/blocked_prefix.hpp"

namespace halcyonbay::transfer {

namespace fs = platform::fs;

std::string source_changed_error(std::string_view relative_path) {
  return format("{}Source changed during transfer: {}. Retry with a stable source.",
                preflight::kBlockedPrefix, relative_path);
}

Result<SourceStamp> stamp_source(const fs::File& file) {
  auto meta = file.metadata();
  if (!meta) return fail(meta.error().message);
  return SourceStamp{meta->device, meta->inode, meta->size, meta->modified_ns, meta->changed_ns};
}

Status check_source_unchanged(const fs::File& file, const std::filesystem::path& path,
                              const SourceStamp& opened, std::string_view relative_path) {
  // The descriptor shows changes to the opened file but not that its name now leads elsewhere; the
  // lookup by path covers that.
  auto now = stamp_source(file);
  if (!now) return now.take_error();
  if (*now != opened) return fail(source_changed_error(relative_path));
  // Opened through links as the path was; a path that names nothing any more names another file.
  auto named = fs::metadata(path);
  // A missing path goes on to the next test and counts as a changed source.
  if (!named && !named.error().not_found()) return fail(named.error().message);
  if (!named || named->device != opened.device || named->inode != opened.inode)
    return fail(source_changed_error(relative_path));
  return {};
}

}  // namespace halcyonbay::transfer
