#pragma once

// Closing to others what an older build, or another program, left open to them in a folder that
// is this user's alone (the application's data folder).

#include <filesystem>

namespace halcyonbay::platform::fs {

// Takes the group's and others' access away from the folder and from everything below it that
// belongs to this user: folders keep their owner's bits (PRIVATE_FOLDER_MODE), regular files
// their owner's read and write (PRIVATE_FILE_MODE). Symbolic links below the folder are never
// followed, and nothing else is touched: pipes, sockets, devices, what another user owns and
// what lies below such a folder. Never fails: what cannot be read or changed is left as it is.
void make_tree_private(const std::filesystem::path& folder);

}  // namespace halcyonbay::platform::fs
