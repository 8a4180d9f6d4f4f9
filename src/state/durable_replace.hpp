#pragma once

// Crash-safe replacement of a whole file. After a crash at any moment the path holds either the
// old or the new content, complete; at worst stray temporary files ".{name}.{uuid}.tmp" remain
// beside it, which nothing reads. It only ever writes the application's own data, so what it
// makes is private to the user: files 0600 and missing folders 0700 (before the umask).

#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "platform/fs/sliced_sync.hpp"

namespace halcyonbay::state {

// The sibling that keeps the previous content: the path with its extension replaced by
// "json.bak" ("state.json" -> "state.json.bak").
std::filesystem::path backup_path_of(const std::filesystem::path& path);

// Whether `name` is that of a temporary file made for a file named `target`
// (".{target}.{uuid}.tmp"), as an interrupted replacement leaves it.
bool is_temporary_of(std::string_view name, std::string_view target);

// Replaces the file at `path` with exactly `bytes`. In this order: the new content made durable
// under a temporary name; with `keep_backup`, the old content made durable as the backup; one
// rename; the folder flushed. The backup always holds the content from before this call. The
// parent folder is made private when missing, and loses others' access when it is not. A failure
// names the step and the file or folder it was taken on, then the system's reason: "Could not
// write /data/state.json: No space left on device (os error 28)". The new content is made durable
// by `sync` when given (a wait that follows the disk's progress), else at once.
Status durable_replace(const std::filesystem::path& path, std::string_view bytes, bool keep_backup,
                       const platform::fs::FileSync& sync = {});

// Creates `path` anew (failing when the name exists, permission bits 0600 before the umask),
// writes every byte, forces them to stable storage (by `sync` when given) and closes. The file is
// left on failure, which is the system's text alone.
Status write_synced(const std::filesystem::path& path, std::string_view bytes,
                    const platform::fs::FileSync& sync = {});

// Renames `from` onto `to`, replacing what is there; a failure is the system's text alone.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace halcyonbay::state
