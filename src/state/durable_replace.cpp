#include "state/durable_replace.hpp"

#include <sys/stat.h>

#include "common/format.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/rename.hpp"
#include "platform/unicode/utf8.hpp"

namespace halcyonbay::state {

namespace fs = platform::fs;

namespace {

// ".{name}.{uuid}.tmp" beside `target`.
Result<std::filesystem::path> temporary_sibling(const std::filesystem::path& target) {
  auto uuid = platform::crypto::new_uuid_v4();
  if (!uuid) return uuid.take_error();
  const std::string name = platform::unicode::path_to_utf8_lossy(target.filename().native());
  return target.parent_path() / format(".{}.{}.tmp", name, *uuid);
}

std::string shown(const std::filesystem::path& path) {
  return platform::unicode::path_to_utf8_lossy(path.native());
}

// What the user reads when one step fails: the step with the file it was taken on, then the
// system's reason.
Error step_failed(std::string_view step, const std::filesystem::path& path,
                  std::string_view reason) {
  return fail(format("Could not {} {}: {}", step, shown(path), reason));
}

enum class Preserved { linked, not_linked };

Error kept_failed(const std::filesystem::path& path, const std::filesystem::path& backup,
                  std::string_view reason) {
  return fail(format("Could not keep the previous content of {} as {}: {}", shown(path),
                     shown(backup), reason));
}

// Keeps the current file's bytes as the backup by giving its inode the backup's name (through a
// temporary name and a rename, so a backup exists at every moment): nothing is read or written
// again, and the rename of the new content leaves this inode alone, so it frees no blocks either.
// The bytes are forced to stable storage first, which costs nothing for a file an earlier save
// flushed and covers one put there by other means. Whenever linking is not possible (a symbolic
// link, a file system without hard links, a file owned by another user) nothing has changed and
// the caller copies instead; only a failed rename is an error.
Result<Preserved> link_as_backup(const std::filesystem::path& path,
                                 const std::filesystem::path& backup,
                                 const std::filesystem::path& backup_temporary) {
  auto current = fs::File::open_read_nofollow(path);
  if (!current) return Preserved::not_linked;
  auto current_meta = current->metadata();
  if (!current_meta || !current_meta->is_file()) return Preserved::not_linked;
  // An interrupted save can leave the backup as a second name of this very file. The backup then
  // holds these bytes already, and a rename between two names of one file would do nothing and
  // leave the temporary name behind.
  if (auto backup_meta = fs::metadata_nofollow(backup);
      backup_meta && backup_meta->device == current_meta->device &&
      backup_meta->inode == current_meta->inode) {
    return Preserved::linked;
  }
  if (!current->sync()) return Preserved::not_linked;
  // A file an older build left readable to others is private from its first save on.
  if ((current_meta->mode & 077) != 0) {
    (void)::fchmod(current->fd(), current_meta->mode & fs::PRIVATE_FILE_MODE);
  }
  if (!fs::hard_link(path, backup_temporary)) return Preserved::not_linked;
  if (Status renamed = replace_file(backup_temporary, backup); !renamed) {
    (void)fs::remove_file(backup_temporary);
    return kept_failed(path, backup, renamed.error().message);
  }
  return Preserved::linked;
}

// Keeps the current file's bytes as the backup by writing a durable copy of them.
Status copy_as_backup(const std::filesystem::path& path, const std::filesystem::path& backup,
                      const std::filesystem::path& backup_temporary) {
  auto old_bytes = fs::read_file(path);
  if (!old_bytes) {
    return fail(format("Could not read {} to keep it as {}: {}", shown(path), shown(backup),
                       old_bytes.error().message));
  }
  Status kept = write_synced(backup_temporary, *old_bytes);
  if (kept) kept = replace_file(backup_temporary, backup);
  if (!kept) {
    (void)fs::remove_file(backup_temporary);
    return kept_failed(path, backup, kept.error().message);
  }
  return {};
}

}  // namespace

bool is_temporary_of(std::string_view name, std::string_view target) {
  constexpr std::size_t kUuid = 36;
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() != 1 + target.size() + 1 + kUuid + kSuffix.size()) return false;
  return name.starts_with('.') && name.substr(1, target.size()) == target &&
         name[1 + target.size()] == '.' && name.ends_with(kSuffix);
}

std::filesystem::path backup_path_of(const std::filesystem::path& path) {
  return std::filesystem::path(path).replace_extension("json.bak");
}

Status write_synced(const std::filesystem::path& path, std::string_view bytes,
                    const fs::FileSync& sync) {
  auto file = fs::File::create_new(path, fs::PRIVATE_FILE_MODE);
  if (!file) return file.take_error();
  if (auto written = file->write_all(bytes); !written) return written.take_error();
  if (auto synced = sync ? sync(file->fd()) : file->sync(); !synced) return synced.take_error();
  if (auto closed = file->close(); !closed) return closed.take_error();
  return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto renamed = fs::rename_replace(from, to); !renamed) return renamed.take_error();
  return {};
}

Status durable_replace(const std::filesystem::path& path, std::string_view bytes, bool keep_backup,
                       const fs::FileSync& sync) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return fail(format("State path has no parent: {}", path.string()));
  if (auto made = fs::create_private_folder(parent); !made) {
    return step_failed("create", parent, made.error().message);
  }

  auto temporary = temporary_sibling(path);
  if (!temporary) return temporary.take_error();
  // Named by the file it becomes: the temporary name means nothing to the user.
  if (Status written = write_synced(*temporary, bytes, sync); !written) {
    (void)fs::remove_file(*temporary);
    return step_failed("write", path, written.error().message);
  }

  if (keep_backup && fs::metadata(path)) {
    const std::filesystem::path backup = backup_path_of(path);
    auto backup_temporary = temporary_sibling(backup);
    if (!backup_temporary) {
      (void)fs::remove_file(*temporary);
      return backup_temporary.take_error();
    }
    Status kept;
    if (auto linked = link_as_backup(path, backup, *backup_temporary); !linked) {
      kept = linked.take_error();
    } else if (*linked == Preserved::not_linked) {
      kept = copy_as_backup(path, backup, *backup_temporary);
    }
    if (!kept) {
      (void)fs::remove_file(*temporary);
      return kept;
    }
  }

  if (Status replaced = replace_file(*temporary, path); !replaced) {
    (void)fs::remove_file(*temporary);
    return step_failed("replace", path, replaced.error().message);
  }
  if (auto flushed = fs::sync_folder(parent); !flushed) {
    return step_failed("sync the folder", parent, flushed.error().message);
  }
  return {};
}

}  // namespace halcyonbay::state
