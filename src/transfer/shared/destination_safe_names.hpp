#pragma once

// Names a Windows file system accepts. When the peer runs Windows, the sender rewrites every
// relative path of its manifest before anything is sent, keeps the source names as they are, and
// tells the receiver and the user which names changed.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/manifest.hpp"
#include "transfer/shared/source_scan.hpp"

namespace halcyonbay::transfer {

// One component in its Windows-safe form, before collisions with its siblings are resolved:
// control characters and <>:"|?* become "-", trailing full stops and spaces go ("unnamed" when
// nothing is left), a reserved device name gets "_" in front, and the name is cut to 240 UTF-16
// code units.
std::string windows_safe_component(std::string_view component);

// Rewrites the entries' relative paths in place (scan order kept) and returns one rename per
// changed prefix: a renamed folder is listed once, not once per file below it. Of two names that
// collide in one folder, the one met first (shallow paths before deep ones) keeps its name and the
// other gets a short hash suffix. Without `windows` nothing changes and the list is empty.
std::vector<models::DestinationRename> destination_safe_names(std::vector<SourceEntry>& entries,
                                                              bool windows);

// "2 destination-safe names: a:b → a-b, c? → c-", with at most three examples and "and {} more".
std::string rename_summary(const std::vector<models::DestinationRename>& renames);

// Destination path → source path; of two renames to one destination the later wins.
std::unordered_map<std::string, std::string> rename_lookup(
    const std::vector<models::DestinationRename>& renames);

}  // namespace halcyonbay::transfer
