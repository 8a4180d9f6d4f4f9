/*
 * Decides which folder a destination id stands for, and where a subfolder of it really lies on
 * disk. approved_root chooses between this device's rules and a peer's within one read of the
 * state, and yields a path, a name and a browse flag without touching the disk. Those three are
 * what resolve_relative takes to check a relative path against the disk as it is now.
 */
#include "destinations/roots.hpp"

#include <algorithm>

#include "common/format.hpp"
#include "destinations/approved_destinations.hpp"
#include "destinations/default_destination.hpp"
#include "destinations/lookup.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/resolve.hpp"
#include "preflight/destination_walk.hpp"
#include "preflight/validate_relative.hpp"
#include "scheduler/markers.hpp"

namespace halcyonbay::destinations {

namespace {

namespace fs = std::filesystem;
using detail::allows;
using detail::find_destination;
using detail::find_peer;
using state::PersistedState;
using state::StoredDestination;

Error permanent(std::string_view sentence) {
  return fail(format("{}{}", scheduler::PREFLIGHT_BLOCKED_PREFIX, sentence));
}

// Used when a folder named by its own id is disabled: it is still stored, so the same id can work
// again later. A disabled folder reached as a peer's default is refused permanently instead.
Error paused() {
  return fail(scheduler::retryable_error(
      "The selected destination is temporarily disabled on the receiving device. The transfer "
      "will resume after it is enabled."));
}

Error forgotten() {
  return permanent(
      "The selected destination was forgotten on the receiving device. Choose another "
      "destination.");
}

// For this device itself no approval is tested, only that the folder is stored and enabled. The
// default root's false browse flag does not stop resolve_relative when peer_request is false.
Result<DestinationRoot> own_root(const PersistedState& persisted, std::string_view id) {
  if (is_default_id(id)) {
    return DestinationRoot{persisted.receive_folder, std::string(DEFAULT_DESTINATION_NAME), false};
  }
  const StoredDestination* stored = find_destination(persisted, id);
  if (stored == nullptr) return forgotten();
  if (!stored->enabled) return paused();
  return DestinationRoot{stored->path, stored->name, stored->browse_enabled};
}

// "default" for a peer: its receiving folder when it has one, else the receive folder.
Result<DestinationRoot> peer_default_root(const PersistedState& persisted,
                                          std::string_view peer_id) {
  const models::PairedDevice* device = find_peer(persisted, peer_id);
  if (device == nullptr) return fail(std::string(PAIRED_DEVICE_GONE));
  // The receive folder has no stored destination and so no browse switch of its own; the device's
  // folder access alone decides.
  if (!device->receive_destination_id) {
    return DestinationRoot{persisted.receive_folder, std::string(DEFAULT_DESTINATION_NAME),
                           device->allow_folder_access};
  }
  const StoredDestination* stored = find_destination(persisted, *device->receive_destination_id);
  if (stored == nullptr) {
    return permanent(
        "The connection's receiving folder was forgotten. Choose another folder from "
        "Connections.");
  }
  if (!stored->enabled || !allows(*stored, peer_id)) {
    return permanent(
        "The connection's receiving folder is unavailable. Choose another folder from "
        "Connections.");
  }
  // A stored folder named Photos is shown as "Default · Photos", which tells it apart from the
  // same folder chosen by id.
  return DestinationRoot{stored->path, format("Default · {}", stored->name),
                         stored->browse_enabled && device->allow_folder_access};
}

// The first failing test decides the answer, so a folder that is both disabled and not approved
// gives the retryable pause, not the permanent refusal.
Result<DestinationRoot> peer_root(const PersistedState& persisted, std::string_view peer_id,
                                  std::string_view id) {
  if (is_default_id(id)) return peer_default_root(persisted, peer_id);
  const StoredDestination* stored = find_destination(persisted, id);
  if (stored == nullptr) return forgotten();
  if (!stored->enabled) return paused();
  if (!allows(*stored, peer_id)) {
    return permanent("The receiving device has not approved this destination for the sender.");
  }
  const models::PairedDevice* device = find_peer(persisted, peer_id);
  if (device == nullptr) return fail(std::string(PAIRED_DEVICE_GONE));
  // Naming its own receiving folder by id does not count as choosing. Without folder access, a
  // device whose receiving folder is "a" passes for "a" and is refused for "b"; with none set, the
  // comparison is unequal for every id.
  if (!device->allow_folder_access && device->receive_destination_id != id) {
    return permanent("The receiving device no longer allows this connection to choose folders.");
  }
  return DestinationRoot{stored->path, stored->name,
                         stored->browse_enabled && device->allow_folder_access};
}

// True when `inner` is `outer` or lies below it, component by component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  // The paths match up to the first differing component, so reaching the end of outer means inner
  // starts with all of it. /srv/inbox is not within /srv/in, though a plain text prefix would say
  // so. Both paths must already be canonical, since ".." is not resolved here.
  auto [outer_end, inner_at] =
      std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return outer_end == outer.end();
}

// Going byte by byte is fine for UTF-8, where the byte for '/' never occurs inside a longer
// character.
std::string display_name_of(std::string_view root_name, std::string_view relative) {
  std::string name = format("{} / ", root_name);
  for (char c : relative) {
    if (c == '/') {
      name += " / ";
    } else {
      name += c;
    }
  }
  return name;
}

}  // namespace

Result<DestinationRoot> approved_root(const state::KeelwayState& state,
                                      std::optional<std::string_view> peer_id,
                                      std::string_view destination_id) {
  // One read covers the folder and the device, so both are judged in the same state. The returned
  // root holds its own copies.
  return state->persisted.with_read(
      [&](const PersistedState& persisted) -> Result<DestinationRoot> {
        if (peer_id) return peer_root(persisted, *peer_id, destination_id);
        return own_root(persisted, destination_id);
      });
}

Result<ResolvedFolder> resolve_relative(const fs::path& root, std::string_view display_name,
                                        bool browse, std::optional<std::string_view> relative,
                                        bool peer_request) {
  // The root is returned as given, with no disk access, so success here does not show that it
  // exists.
  if (!relative || relative->empty()) return ResolvedFolder{root, std::string(display_name)};
  if (peer_request && !browse) {
    return permanent(
        "This destination is receive-only. Enable folder browsing on the receiving device before "
        "choosing a subfolder.");
  }
  HB_TRY(preflight::validate_relative(*relative, false));

  // The root is resolved first because the subfolder is resolved too: a link in the root's own
  // path would otherwise make lies_within compare two different spellings.
  auto canonical_root = platform::fs::canonical(root);
  if (!canonical_root) {
    return fail(format("Approved destination is unavailable: {}", canonical_root.error().message));
  }
  auto walked = preflight::check_destination(*canonical_root, *relative, true);
  if (!walked) return walked.take_error();
  if (!walked->exists) {
    return permanent(
        "The selected destination subfolder no longer exists. Choose another destination.");
  }
  auto folder = platform::fs::canonical(*canonical_root / fs::path(*relative));
  if (!folder) {
    return fail(format("Destination subfolder is unavailable: {}", folder.error().message));
  }
  // The walk saw no link, but the tree may have changed since: the resolved place decides.
  auto kind = platform::fs::metadata_nofollow(*folder);
  // A failed metadata read is refused as well, and !kind must come before kind is dereferenced.
  if (!lies_within(*folder, *canonical_root) || !kind || !kind->is_folder()) {
    return permanent("The selected destination is outside the approved folder.");
  }
  return ResolvedFolder{std::move(*folder), display_name_of(display_name, *relative)};
}

}  // namespace halcyonbay::destinations
