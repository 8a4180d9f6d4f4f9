#pragma once

// Removing whatever a name holds, a folder with everything below it included. The walk goes by
// descriptor, each entry named relative to the folder it was listed in and no link followed, so
// that a folder swapped for a link while the walk runs can never lead it out of the tree. It holds
// a few descriptors at any depth, so a deep tree neither fails for want of them nor leaves the
// process short of them while it runs.

#include <filesystem>
#include <functional>

#include "platform/fs/error.hpp"

namespace halcyonbay::platform::fs {

// Removes whatever is at `path`: a file, a link itself (never its target), or a folder with
// everything below it (links in it removed, never followed, at any depth). The folder that holds
// `path` is taken where its path leads, as every other use of it does. Nothing there is success.
// A folder of the tree moved elsewhere while the walk is in it ends the walk with a sentence
// naming it; nothing outside the tree is removed.
FsStatus remove_tree(const std::filesystem::path& path);

namespace detail {

// remove_tree, calling `listed(folder)` once each folder's entries are listed and before any of
// them is removed (`folder` as `path` with the names walked); tests change the tree there.
FsStatus remove_tree(const std::filesystem::path& path,
                     const std::function<void(const std::filesystem::path& folder)>& listed);

}  // namespace detail

}  // namespace halcyonbay::platform::fs
