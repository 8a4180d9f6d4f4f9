#include "preflight/commit.hpp"

#include <array>

#include "platform/fs/file.hpp"

namespace halcyonbay::preflight {

namespace fs = platform::fs;

namespace {

// Copies every byte of `temporary` into a newly created `final` and syncs it; a partial `final`
// is removed again.
fs::FsStatus copy_into_new(const std::filesystem::path& temporary,
                           const std::filesystem::path& final) {
  auto source = fs::File::open(temporary, {.read = true});
  if (!source) return source.take_error();
  auto target = fs::File::create_new(final);
  if (!target) return target.take_error();

  auto copy = [&]() -> fs::FsStatus {
    std::array<char, 65536> buffer;
    while (true) {
      auto got = source->read(buffer.data(), buffer.size());
      if (!got) return got.take_error();
      if (*got == 0) break;
      if (auto wrote = target->write_all(buffer.data(), *got); !wrote) return wrote;
    }
    if (auto synced = target->sync(); !synced) return synced;
    return target->close();
  };
  if (auto copied = copy(); !copied) {
    (void)target->close();
    (void)fs::remove_file(final);
    return copied;
  }
  (void)fs::remove_file(temporary);
  return {};
}

}  // namespace

fs::FsStatus sync_commit_parent(const std::filesystem::path& final) {
  std::filesystem::path parent = final.parent_path();
  // A bare name lives in the current folder.
  return fs::sync_folder(parent.empty() ? std::filesystem::path(".") : parent);
}

fs::FsStatus commit_without_replace(const std::filesystem::path& temporary,
                                    const std::filesystem::path& final,
                                    const CommitSystem& system) {
  // A NUL byte would name another file; refuse before any call.
  if (auto c = fs::detail::c_path(temporary); !c) return c.take_error();
  if (auto c = fs::detail::c_path(final); !c) return c.take_error();

  auto renamed = system.rename_no_replace(temporary, final);
  if (!renamed) return renamed.take_error();
  if (*renamed == fs::ExclusiveRename::unsupported) {
    if (system.hard_link(temporary, final)) {
      // With `final` in place, a `temporary` that cannot be removed is still reported: both
      // names now hold the data.
      if (auto removed = fs::remove_file(temporary); !removed) return removed;
    } else if (auto copied = copy_into_new(temporary, final); !copied) {
      return copied;
    }
  }
  return sync_commit_parent(final);
}

}  // namespace halcyonbay::preflight
