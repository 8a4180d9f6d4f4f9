#pragma once

// Closing to others what an older build, or another program, left open to them of the files the
// application keeps for itself (in its data folder). Only what the application names as its own
// is touched: the data folder may also hold what the user keeps there (a receive folder, an
// approved destination), whose modes are the user's.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halcyonbay::platform::fs {

// What the application owns in one folder: the regular files directly in it that `owns_file`
// accepts by name, and the folders named in `folders`, each with what it owns in turn. Nothing
// else in the folder is its own.
struct OwnedFolder {
  std::string name;  // in the folder above; unused for the folder the walk starts at
  std::function<bool(std::string_view file_name)> owns_file = {};
  std::vector<OwnedFolder> folders = {};
};

// Takes the group's and others' access away from `folder` and from what `owned` names below it,
// where it belongs to this user: folders keep their owner's bits (PRIVATE_FOLDER_MODE), regular
// files their owner's read and write (PRIVATE_FILE_MODE). Symbolic links below the folder are
// never followed, and nothing else is touched: what `owned` does not name, pipes, sockets,
// devices, what another user owns and what lies below such a folder. Never fails: what cannot be
// read or changed is left as it is.
void make_tree_private(const std::filesystem::path& folder, const OwnedFolder& owned);

}  // namespace halcyonbay::platform::fs
