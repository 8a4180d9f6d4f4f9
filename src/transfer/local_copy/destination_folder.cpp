#include "transfer/local_copy/destination_folder.hpp"

#include <utility>

#include "common/format.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/rename.hpp"
#include "transfer/local_copy/copy_work.hpp"

namespace halcyonbay::transfer {

namespace fs = platform::fs;
using std::filesystem::path;

namespace {

// Removes every folder below `folder` that is empty once those below it went, deepest first.
// A folder that holds anything else stays; errors leave what they touch as it is.
void remove_empty_below(const path& folder) {
  auto entries = fs::list_folder(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.kind != fs::FileKind::folder) continue;
    const path inner = folder / entry.name;
    remove_empty_below(inner);
    (void)fs::remove_folder(inner);
  }
}

}  // namespace

DestinationFolder::DestinationFolder(path destination) : destination_(std::move(destination)) {}

Result<std::shared_ptr<DestinationFolder>> DestinationFolder::make(const path& destination,
                                                                   const DiskGate& gate) {
  path target = destination.lexically_normal();
  if (!target.has_filename() && target.has_parent_path()) target = target.parent_path();
  auto folder = std::make_shared<DestinationFolder>(target);
  // Looking up a name goes on while the disk's writes are stopped; making one does not.
  for (path missing = target; !missing.empty();) {
    auto there = fs::metadata(missing);
    if (there || !there.error().not_found()) break;
    folder->highest_made_ = missing;
    path above = missing.parent_path();
    if (above == missing) break;
    missing = std::move(above);
  }
  if (gate) gate(DiskCall::folder, target, 0);
  // Whatever part it made before failing goes with `folder`.
  if (auto made = fs::create_folders(target); !made) {
    return fail(format("Could not create the destination folder {}: {}",
                       copy_path_text(destination), made.error().message));
  }
  return folder;
}

DestinationFolder::~DestinationFolder() {
  if (kept_.load() || !highest_made_) return;
  remove_empty_below(destination_);
  for (path folder = destination_; !folder.empty(); folder = folder.parent_path()) {
    if (!fs::remove_folder(folder) || folder == *highest_made_ || folder == folder.parent_path())
      return;
  }
}

}  // namespace halcyonbay::transfer
