#pragma once

// How a source file is known to have been read whole and unchanged: what its open descriptor said
// when it was opened, compared again once every byte was read. A write in place moves the
// modification time; a writer that puts that time back still moves the change time; a file saved
// by renaming a new one over its name leaves the descriptor on a file the name no longer holds.
// Either way the bytes read may mix two versions, or describe one that is gone, and the transfer
// stops with the source-changed sentence instead of passing them on.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/fs/file.hpp"

namespace halcyonbay::transfer {

struct SourceStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

// "{blocked prefix}Source changed during transfer: {}. Retry with a stable source."
std::string source_changed_error(std::string_view relative_path);

// What the open `file` is now; the system's text when that cannot be read.
Result<SourceStamp> stamp_source(const platform::fs::File& file);

// Fails with the source-changed sentence when `file` is no longer as `opened` found it, or when
// `path`, from which it was opened, no longer names it; with the system's text when either cannot
// be read.
Status check_source_unchanged(const platform::fs::File& file, const std::filesystem::path& path,
                              const SourceStamp& opened, std::string_view relative_path);

}  // namespace halcyonbay::transfer
