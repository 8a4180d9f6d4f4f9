#pragma once

// Removing whatever a name holds, a folder with everything below it included. The walk goes by
// descriptor, each entry named relative to the folder it was listed in and no link followed, so
// that a folder swapped for a link while the walk runs can never lead it out of the tree. It holds
// a few descriptors at any depth, so a deep tree neither fails for want of them nor leaves the
// process short of them while it runs. It stays on the filesystem the tree's top is on: a folder
// with another mounted on it (a user can mount one without root) is never entered, nor one whose
// mount the kernel does not tell.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/fs/error.hpp"

namespace halcyonbay::platform::fs {

// Removes whatever is at `path`: a file, a link itself (never its target), or a folder with
// everything below it (links in it removed, never followed, at any depth). The folder that holds
// `path` is taken where its path leads, as every other use of it does. Nothing there is success.
// A folder of the tree moved elsewhere while the walk is in it ends the walk with a sentence
// naming it; nothing outside the tree is removed. So does a folder of the tree on which another
// filesystem is mounted: nothing there is removed, and the sentence names it; and so does a
// folder of the tree whose mount cannot be told.
FsStatus remove_tree(const std::filesystem::path& path);

namespace detail {

// The kernel's id of the mount a folder is on. A bind mount of a folder of the same filesystem
// shares the device, not the mount.
using MountId = unsigned long long;

// statx as the kernel offers it; tests take the mount's id out of its answer, as a kernel before
// 5.8 leaves it out.
using Statx = int (*)(int folder, const char* name, int flags, unsigned int mask,
                      struct statx* out);

// The mount of the folder open at `folder`: from statx, else from the descriptor's entry in
// /proc/self/fdinfo, which every kernel since 3.15 keeps; nothing where neither tells it.
FsResult<std::optional<MountId>> mount_of(int folder, Statx statx = ::statx);

using MountOf = std::function<FsResult<std::optional<MountId>>(int folder)>;

// remove_tree, calling `listed(folder)` once each folder's entries are listed and before any of
// them is removed (`folder` as `path` with the names walked), and telling each folder's mount by
// `mount_of`; tests change the tree or the mounts seen there.
FsStatus remove_tree(const std::filesystem::path& path,
                     const std::function<void(const std::filesystem::path& folder)>& listed,
                     const MountOf& mount_of = [](int folder) { return detail::mount_of(folder); });

}  // namespace detail

}  // namespace halcyonbay::platform::fs
