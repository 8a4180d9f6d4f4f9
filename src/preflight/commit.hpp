#pragma once

// Moving a finished temporary file to its final name without ever replacing what is there, and
// making the move durable.

#include <filesystem>

#include "platform/fs/error.hpp"
#include "platform/fs/rename.hpp"

namespace halcyonbay::preflight {

// The two calls whose support differs between file systems. Tests replace them to walk the
// fallbacks on an ordinary file system.
struct CommitSystem {
  platform::fs::FsResult<platform::fs::ExclusiveRename> (*rename_no_replace)(
      const std::filesystem::path& from,
      const std::filesystem::path& to) = platform::fs::rename_no_replace;
  platform::fs::FsStatus (*hard_link)(const std::filesystem::path& existing,
                                      const std::filesystem::path& link) = platform::fs::hard_link;
};

// Moves `temporary` to `final` (both in one folder), never replacing an existing `final`: an
// exclusive rename; where the file system cannot do that, a hard link named `final` and the
// removal of `temporary`; where linking fails too, a copy into a newly created `final` that is
// synced before `temporary` goes. Then the folder of `final` is synced. An existing `final` gives
// an error whose exists() is true, and both files stay as they were. The error is the system's,
// for callers to put into their own sentence.
platform::fs::FsStatus commit_without_replace(const std::filesystem::path& temporary,
                                              const std::filesystem::path& final,
                                              const CommitSystem& system = {});

// Syncs the folder that holds `final`, so that a rename or link in it survives a crash.
platform::fs::FsStatus sync_commit_parent(const std::filesystem::path& final);

}  // namespace halcyonbay::preflight
