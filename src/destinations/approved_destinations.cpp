/*
 * Builds the lists of destinations shown to the local front end and to one peer, and applies the
 * changes to stored folders. Lists are copied out under the read lock, so callers hold no pointers
 * into the state. Changes share one pattern: deal with the built-in default id, find the folder
 * again by id under the write lock, edit it there, then save once the lock step has succeeded. The
 * local list shows everything including paused folders, while the peer list is filtered by
 * connection mode, folder access, pause switch and allowed devices.
 */
#include "destinations/approved_destinations.hpp"

#include <algorithm>

#include "common/format.hpp"
#include "destinations/default_destination.hpp"
#include "destinations/lookup.hpp"

namespace halcyonbay::destinations {

namespace {

using detail::allows;
using detail::find_destination;
using detail::find_peer;
using models::ApprovedDestination;
using state::PersistedState;
using state::StoredDestination;

// What a peer sees of a folder approved for it: never which other devices may use it.
ApprovedDestination peer_form(const StoredDestination& stored) {
  // The constant true for enabled holds because visible_to_peer skips paused folders before
  // calling this; another caller would have to do the same. The empty allowed_peer_ids is what
  // keeps other devices' ids from the peer.
  return ApprovedDestination{.id = stored.id,
                             .name = stored.name,
                             .enabled = true,
                             .is_default = false,
                             .browse_enabled = stored.browse_enabled,
                             .allowed_peer_ids = {}};
}

// Changes the stored folder `id` under the write lock and saves; "default" is refused with
// `default_refusal` before anything is looked at.
template <class Change>
Status change_stored(const state::KeelwayState& state, std::string_view id,
                     std::string_view default_refusal, Change change) {
  if (is_default_id(id)) return fail(std::string(default_refusal));
  // The pointer goes into the state's own list, so it is used only inside this callback. A missing
  // folder returns before change runs, and HB_TRY then leaves the function before the save.
  HB_TRY(state->persisted.with_write([&](PersistedState& persisted) -> Status {
    StoredDestination* stored = find_destination(persisted, id);
    if (stored == nullptr) return fail(std::string(DESTINATION_GONE));
    change(*stored);
    return {};
  }));
  // A failed save is returned as the error; nothing here undoes the change already made in memory.
  return state.persist();
}

}  // namespace

ApprovedDestination local_form(const StoredDestination& stored) {
  return ApprovedDestination{.id = stored.id,
                             .name = stored.name,
                             .enabled = stored.enabled,
                             .is_default = false,
                             .browse_enabled = stored.browse_enabled,
                             .allowed_peer_ids = stored.allowed_peer_ids};
}

Result<std::vector<ApprovedDestination>> local_list(const state::KeelwayState& state) {
  return state->persisted.with_read([](const PersistedState& persisted) {
    // The default entry has no stored list of allowed devices, so one is made from the ids of all
    // devices paired at this moment.
    std::vector<std::string> everyone;
    everyone.reserve(persisted.peers.size());
    for (const auto& peer : persisted.peers)
      everyone.push_back(peer.id);
    std::vector<ApprovedDestination> list;
    // One extra place is for the default entry, which comes first.
    list.reserve(persisted.approved_destinations.size() + 1);
    list.push_back(default_destination(std::move(everyone), false));
    for (const auto& stored : persisted.approved_destinations)
      list.push_back(local_form(stored));
    return list;
  });
}

Result<std::vector<ApprovedDestination>> visible_to_peer(const state::KeelwayState& state,
                                                         std::string_view peer_id) {
  return state->persisted.with_read(
      [&](const PersistedState& persisted) -> Result<std::vector<ApprovedDestination>> {
        const models::PairedDevice* device = find_peer(persisted, peer_id);
        if (device == nullptr) return fail(std::string(PAIRED_DEVICE_GONE));
        // An error rather than an empty list, so the peer learns why it cannot send here.
        if (device->connection_mode == models::ConnectionMode::SendOnly) {
          return fail(std::string(SEND_ONLY_CONNECTION));
        }
        const bool may_choose = device->allow_folder_access;
        const std::optional<std::string>& receiving = device->receive_destination_id;

        // The front entry starts as the plain receive folder and is adjusted below. Its browse
        // flag follows the device's own folder access, because there is no stored switch to
        // consult yet.
        std::vector<ApprovedDestination> list{default_destination({}, may_choose)};
        if (receiving) {
          // If the id no longer matches a stored folder, the plain default entry stands. Otherwise
          // the entry takes on that folder's state: a folder named Photos that is paused, with
          // browsing on, gives "Default · Photos", not enabled, and browsable only if the device
          // may choose folders. A paused receiving folder is thus still listed, unlike the other
          // paused folders.
          if (const StoredDestination* folder = find_destination(persisted, *receiving)) {
            list.front().name = format("Default · {}", folder->name);
            list.front().enabled = folder->enabled;
            list.front().browse_enabled = may_choose && folder->browse_enabled;
          }
        }
        // Without folder access the device sees the default entry and nothing else, even if some
        // folder still lists it as allowed.
        if (!may_choose) return list;
        // Stored order is kept. When the device has no receiving folder, comparing an id with the
        // empty optional is false, so that test leaves nothing out.
        for (const auto& stored : persisted.approved_destinations) {
          // The receiving folder is already there, as the default entry.
          if (!stored.enabled || !allows(stored, peer_id) || stored.id == receiving) continue;
          list.push_back(peer_form(stored));
        }
        return list;
      });
}

Status set_enabled(const state::KeelwayState& state, std::string_view id, bool enabled) {
  return change_stored(state, id,
                       "The default receive folder cannot be disabled; turn network sharing off "
                       "to pause all receiving",
                       [&](StoredDestination& stored) { stored.enabled = enabled; });
}

Status set_browse_enabled(const state::KeelwayState& state, std::string_view id, bool enabled) {
  return change_stored(state, id,
                       "The default receive folder remains receive-only. Approve a specific "
                       "folder to share its subfolders.",
                       [&](StoredDestination& stored) { stored.browse_enabled = enabled; });
}

Status set_peer_access(const state::KeelwayState& state, std::string_view id,
                       std::string_view peer_id, bool allowed) {
  // Refused whether access is being given or taken away, since the default entry has no stored
  // list to edit.
  if (is_default_id(id)) {
    return fail(
        "The default receive folder is available to paired devices while network sharing is on.");
  }
  HB_TRY(state->persisted.with_write([&](PersistedState& persisted) -> Status {
    // The device is looked up first: a forgotten device is reported whatever the folder.
    if (find_peer(persisted, peer_id) == nullptr) return fail(std::string(PAIRED_DEVICE_GONE));
    StoredDestination* stored = find_destination(persisted, id);
    if (stored == nullptr) return fail(std::string(DESTINATION_GONE));
    auto& ids = stored->allowed_peer_ids;
    if (!allowed) {
      // Erases every equal id, and does nothing if the device is not listed.
      std::erase(ids, peer_id);
    } else if (!allows(*stored, peer_id)) {
      // Reached only when the device is not yet listed, so allowing it twice does not store its id
      // twice.
      ids.emplace_back(peer_id);
    }
    return {};
  }));
  return state.persist();
}

Status forget(const state::KeelwayState& state, std::string_view id) {
  if (is_default_id(id)) {
    return fail("Choose another default receive folder instead of forgetting it");
  }
  // Devices whose receive_destination_id names this folder are not changed here; visible_to_peer
  // then finds no folder for them and shows the plain default entry. An unknown id erases nothing,
  // yet the save still runs.
  HB_TRY(state->persisted.with_write([&](PersistedState& persisted) {
    std::erase_if(persisted.approved_destinations,
                  [&](const StoredDestination& stored) { return stored.id == id; });
  }));
  return state.persist();
}

Status remove_own_access(const state::KeelwayState& state, std::string_view id,
                         std::string_view peer_id) {
  // The callback reports whether an id was really removed. With allowed devices a and b, removing
  // b erases one id and gives true; removing c erases none and gives false, as does an unknown
  // folder.
  auto changed = state->persisted.with_write([&](PersistedState& persisted) -> bool {
    StoredDestination* stored = find_destination(persisted, id);
    return stored != nullptr && std::erase(stored->allowed_peer_ids, peer_id) > 0;
  });
  // An error here means the write step itself failed, which is different from a successful step
  // that returned false.
  if (!changed) return changed.take_error();
  // A Revoke that changes nothing leaves the state file alone.
  if (!*changed) return {};
  return state.persist();
}

}  // namespace halcyonbay::destinations
