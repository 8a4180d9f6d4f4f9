#pragma once

// The subfolders of an approved destination, for the front end's folder browser and for a peer
// choosing where to send. A listing holds at most 500 folders: the first 500 the file system
// returns, sorted by name without regard to case. Files, links, special files and names that
// could not be sent back as a relative path are left out.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "models/destination_messages.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::destinations {

inline constexpr std::size_t MAX_LISTING_ENTRIES = 500;

// Lists `folder`, whose place is `relative` ("" for the root) below destination `destination_id`;
// both are echoed in the listing. Reads no further than the 501st subfolder.
Result<models::DestinationFolderListing> list_children_at(const std::filesystem::path& folder,
                                                          std::string_view destination_id,
                                                          std::string_view relative);

// For this device's own use: any subfolder of its own destinations, browse switch or not.
Result<models::DestinationFolderListing> local_children(const state::KeelwayState& state,
                                                        std::string_view destination_id,
                                                        std::string_view relative);

// For a paired device: only below destinations it may browse, and never for a send-only
// connection.
Result<models::DestinationFolderListing> peer_children(const state::KeelwayState& state,
                                                       std::string_view peer_id,
                                                       std::string_view destination_id,
                                                       std::string_view relative);

}  // namespace halcyonbay::destinations
