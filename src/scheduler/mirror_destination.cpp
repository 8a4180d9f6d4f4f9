#include "scheduler/mirror_destination.hpp"

#include "destinations/default_destination.hpp"
#include "destinations/roots.hpp"
#include "platform/unicode/utf8.hpp"

namespace halcyonbay::scheduler {

// The approved destination with the sender's access rules, then the announced subfolder below it
// as a peer's request: browsing must be allowed and the path must stay inside the folder.
Result<MirrorDestination> resolve_mirror_destination(
    const state::KeelwayState& state, std::string_view peer_id,
    const std::optional<std::string>& destination_id,
    const std::optional<std::string>& destination_path) {
  const std::string_view id =
      destination_id ? std::string_view(*destination_id) : destinations::DEFAULT_DESTINATION_ID;
  auto root = destinations::approved_root(state, peer_id, id);
  if (!root) return root.take_error();
  std::optional<std::string_view> relative;
  if (destination_path) relative = *destination_path;
  auto folder =
      destinations::resolve_relative(root->folder, root->display_name, root->browse, relative);
  if (!folder) return folder.take_error();
  return MirrorDestination{platform::unicode::path_to_utf8_lossy(folder->folder.native()),
                           std::move(folder->display_name)};
}

}  // namespace halcyonbay::scheduler
