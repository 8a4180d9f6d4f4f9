#pragma once

// Removing whatever a name holds, a folder with everything below it included. The walk goes by
// descriptor, each entry named relative to the folder it was listed in and no link followed, so
// that a folder swapped for a link while the walk runs can never lead it out of the tree. It holds
// a few descriptors at any depth, so a deep tree neither fails for want of them nor leaves the
// process short of them while it runs. It stays on the filesystem the tree's top is on: a folder
// with another mounted on it (a user can mount one without root) is never entered.

#include <filesystem>
#include <functional>

#include "platform/fs/error.hpp"

namespace halcyonbay::platform::fs {

// Removes whatever is at `path`: a file, a link itself (never its target), or a folder with
// everything below it (links in it removed, never followed, at any depth). The folder that holds
// `path` is taken where its path leads, as every other use of it does. Nothing there is success.
// A folder of the tree moved elsewhere while the walk is in it ends the walk with a sentence
// naming it; nothing outside the tree is removed. So does a folder of the tree on which another
// filesystem is mounted: nothing there is removed, and the sentence names it.
FsStatus remove_tree(const std::filesystem::path& path);

namespace detail {

// Which mount a folder is on: its device, and the kernel's id of the mount (0 where the kernel
// gives none). A bind mount of a folder of the same filesystem shares the device, not the mount.
struct Mount {
  unsigned long long device = 0;
  unsigned long long id = 0;
  bool operator==(const Mount&) const = default;
};

// The mount of the folder open at `folder`.
FsResult<Mount> mount_of(int folder);

using MountOf = std::function<FsResult<Mount>(int folder)>;

// remove_tree, calling `listed(folder)` once each folder's entries are listed and before any of
// them is removed (`folder` as `path` with the names walked), and telling each folder's mount by
// `mount_of`; tests change the tree or the mounts seen there.
FsStatus remove_tree(const std::filesystem::path& path,
                     const std::function<void(const std::filesystem::path& folder)>& listed,
                     const MountOf& mount_of = detail::mount_of);

}  // namespace detail

}  // namespace halcyonbay::platform::fs
