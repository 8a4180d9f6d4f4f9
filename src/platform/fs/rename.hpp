#pragma once

// Moving names around: the rename that never replaces what is already there, the ordinary one
// that does, the link and unlink that a commit falls back on, and removing a file or an empty
// folder (remove_tree.hpp removes a whole tree).

#include <filesystem>

#include "platform/fs/error.hpp"

namespace halcyonbay::platform::fs {

enum class ExclusiveRename {
  renamed,
  // The file system cannot rename without replacing; nothing was changed and the caller
  // falls back to its own way (a hard link, a copy into a newly created file).
  unsupported,
};

// Renames `from` to `to` only when nothing is named `to`: EEXIST when something is, and in that
// case both names are left untouched. EXDEV (different file systems) and the other failures are
// errors; only a refusal of the operation itself reads as unsupported.
FsResult<ExclusiveRename> rename_no_replace(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

// Renames `from` to `to`, atomically replacing a file at `to`.
FsStatus rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes `link` a second name of the file `existing`; a symbolic link at `existing` is linked
// itself, never followed. EEXIST when `link` exists.
FsStatus hard_link(const std::filesystem::path& existing, const std::filesystem::path& link);

// Removes one name of a file (a symbolic link itself, never its target).
FsStatus remove_file(const std::filesystem::path& path);

// Removes an empty folder.
FsStatus remove_folder(const std::filesystem::path& path);

}  // namespace halcyonbay::platform::fs
