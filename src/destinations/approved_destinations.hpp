#pragma once

// The folders this device offers its paired devices as destinations, each with a pause switch, a
// browse switch and the devices allowed to use it, in order of first approval. Every change takes
// the state's write lock for the in-memory step only, then saves; none emits an event.
//
// Definitions: approved_destinations.cpp (lists and switches), add_destination.cpp (add and
// preview_add).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "models/destination_messages.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::destinations {

inline constexpr std::string_view PAIRED_DEVICE_GONE = "That paired device no longer exists";
inline constexpr std::string_view DESTINATION_GONE = "That approved destination no longer exists";
inline constexpr std::string_view SEND_ONLY_CONNECTION =
    "This connection is configured for sending only on the receiving device";
// The name of a folder whose canonical path has no last component (the file-system root).
inline constexpr std::string_view UNNAMED_FOLDER = "Approved folder";

// A stored folder as this device's own front end shows it.
models::ApprovedDestination local_form(const state::StoredDestination& stored);

// The default entry (allowed for every paired device, browse off), then every stored folder, for
// this device's own front end.
Result<std::vector<models::ApprovedDestination>> local_list(const state::KeelwayState& state);

// What one paired device may send into: the default entry (named after its receiving folder when
// it has one), then, only when it may choose folders, every enabled folder approved for it. Never
// tells a peer which other devices may use a folder. A send-only connection is refused.
Result<std::vector<models::ApprovedDestination>> visible_to_peer(const state::KeelwayState& state,
                                                                 std::string_view peer_id);

// Approves `folder` (created with its parents when missing), optionally for one more device and
// with browsing turned on. A folder already approved, by any path that leads to it, is re-enabled
// and keeps its id, name and browse switch (which this never turns off). The receive folder
// itself is never stored: its default entry is returned and nothing is saved. A device to allow
// must be paired; else the answer is PAIRED_DEVICE_GONE and nothing changes.
//
// `along`, when given, changes what the approval belongs to (a device's settings that name the
// folder) in the same step, given the folder as approving it left it: when it fails, nothing is
// approved or changed, and its sentence is answered. The change is saved as a device change.
using ApprovalAlong =
    std::function<Status(state::PersistedState&, const models::ApprovedDestination& approved)>;
Result<models::ApprovedDestination> add(const state::KeelwayState& state,
                                        const std::filesystem::path& folder,
                                        std::optional<std::string> allowed_peer, bool browse,
                                        const ApprovalAlong& along = {});

// What add (browsing off) would answer for `folder`, with nothing stored or saved: the default
// entry for the receive folder, a folder already approved as approving would leave it, or a new
// one under `new_id`. Like add, it makes a missing folder.
Result<models::ApprovedDestination> preview_add(const state::KeelwayState& state,
                                                const std::filesystem::path& folder,
                                                std::optional<std::string> allowed_peer,
                                                std::string new_id);

// Pauses or resumes a stored folder.
Status set_enabled(const state::KeelwayState& state, std::string_view id, bool enabled);
// Lets allowed devices list and choose a stored folder's subfolders, or stops them.
Status set_browse_enabled(const state::KeelwayState& state, std::string_view id, bool enabled);
// Adds a paired device to a stored folder's allowed devices, or removes it; saves even when
// nothing changed.
Status set_peer_access(const state::KeelwayState& state, std::string_view id,
                       std::string_view peer_id, bool allowed);
// Forgets a stored folder (its files stay); an unknown id is no error.
Status forget(const state::KeelwayState& state, std::string_view id);
// A device giving up its own access to a stored folder (a peer's Revoke). Anything but a stored
// folder that lists the device changes nothing, and then nothing is saved.
Status remove_own_access(const state::KeelwayState& state, std::string_view id,
                         std::string_view peer_id);

}  // namespace halcyonbay::destinations
