#pragma once

// Walking the user's selection into the flat list of entries a transfer or a local copy carries.
// Links inside a selected folder are followed only to a regular file inside that folder; every
// other link is reported and left out. Every file is opened once, so an unreadable file stops
// the selection before anything moves.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace halcyonbay::transfer {

struct SourceEntry {
  // Where to read: the selected path, the selected folder's path joined with the item's, or the
  // resolved target of a followed link.
  std::filesystem::path source_path;
  // The name it travels under: the selected item's own name, then "/" and the path below it.
  // Invalid UTF-8 is replaced by U+FFFD.
  std::string relative_path;
  std::uint64_t size = 0;  // 0 for folders
  bool directory = false;

  friend bool operator==(const SourceEntry&, const SourceEntry&) = default;
};

struct SourceScan {
  // Selected paths in the order given; a folder before its contents, depth first, siblings in the
  // file system's order.
  std::vector<SourceEntry> entries;
  std::vector<std::string> skipped_links;  // "{relative path} · {reason}", in walk order
  std::uint64_t linked_files = 0;          // files included through a link
};

// Runs before each selected path and before each item of a folder walk; an error stops the scan.
using BeforeItem = std::function<Status()>;

Result<SourceScan> scan_sources_with_report(const std::vector<std::string>& paths);
Result<SourceScan> scan_sources_reporting(const std::vector<std::string>& paths,
                                          const BeforeItem& before_item);

// Opens the file for reading (following links) and closes it again.
Status check_source_readable(const std::filesystem::path& path);

// The last component of a path as the selection names it ("b" for "/a/b/" or "/a/b/."); empty
// for a root or a path ending in "..".
std::string last_component(const std::string& path);

}  // namespace halcyonbay::transfer
