/*
 * Tests a folder by creating, writing and removing a uniquely named file in it. Each step returns
 * a status, and the first failure supplies the reason in the message. A failed creation returns
 * early, as there is then no probe to remove.
 */
#include "preflight/write_probe.hpp"

#include "common/format.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/rename.hpp"
#include "platform/unicode/utf8.hpp"

namespace halcyonbay::preflight {

namespace fs = platform::fs;

Status probe_writable(const std::filesystem::path& folder, FolderRole role) {
  const std::string shown = platform::unicode::path_to_utf8_lossy(folder.native());
  auto id = platform::crypto::new_uuid_v4();
  if (!id) {
    return fail(
        format("{} is not writable ({}): {}", folder_noun(role), shown, id.error().message));
  }
  const std::filesystem::path probe = folder / format(".keelwaycourier-write-check-{}", *id);
  auto file = fs::File::create_new(probe);
  if (!file) {
    return fail(
        format("{} is not writable ({}): {}", folder_noun(role), shown, file.error().message));
  }
  fs::FsStatus written = file->write_all(std::string_view("1"));
  if (written) written = file->close();
  // Runs even after a failed write or close; if both fail, the earlier error is the one reported.
  fs::FsStatus removed = fs::remove_file(probe);
  const fs::FsStatus& failed = !written ? written : removed;
  if (!failed) {
    return fail(
        format("Cannot safely write/remove a test file in {}: {}", shown, failed.error().message));
  }
  return {};
}

}  // namespace halcyonbay::preflight
