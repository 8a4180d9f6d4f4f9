// This device's approved destinations, as its own user manages them.

#include "destinations/approved_destinations.hpp"
#include "destinations/listing.hpp"
#include "destinations/pending_requests.hpp"
#include "lib/commands/bodies.hpp"

namespace halcyonbay::lib::commands {

Result<std::vector<models::ApprovedDestination>> get_approved_destinations(
    const CommandContext& context) {
  return destinations::local_list(context.state);
}

// The answer is a Nothing and not the changed entry, so a caller that wants to show the new state
// has to ask get_approved_destinations again.
Result<Nothing> set_approved_destination_enabled(const CommandContext& context, std::string id,
                                                 bool enabled) {
  HB_TRY(destinations::set_enabled(context.state, id, enabled));
  return Nothing{};
}

// Changes later what was set at approval. A destination approved along with a saved connection
// starts with false, as configure_device_connection passes that to destinations::add.
Result<Nothing> set_approved_destination_browse(const CommandContext& context, std::string id,
                                                bool enabled) {
  HB_TRY(destinations::set_browse_enabled(context.state, id, enabled));
  return Nothing{};
}

// Both ids are plain strings, the destination's first and the peer's second, so swapping them
// would still compile.
Result<Nothing> set_destination_peer_access(const CommandContext& context, std::string id,
                                            std::string peer_id, bool allowed) {
  HB_TRY(destinations::set_peer_access(context.state, id, peer_id, allowed));
  return Nothing{};
}

Result<Nothing> forget_approved_destination(const CommandContext& context, std::string id) {
  HB_TRY(destinations::forget(context.state, id));
  return Nothing{};
}

// The id and the path text go on exactly as received, and an error from local_children reaches the
// caller unchanged.
Result<models::DestinationFolderListing> get_local_destination_children(
    const CommandContext& context, std::string destination_id, std::string relative_path) {
  return destinations::local_children(context.state, destination_id, relative_path);
}

// Unlike approve_destination_request, this needs no folder from a dialog, so it is a plain
// function and no coroutine.
Result<Nothing> deny_destination_request(const CommandContext& context, std::string request_id) {
  HB_TRY(destinations::deny_request(context.state, request_id));
  return Nothing{};
}

}  // namespace halcyonbay::lib::commands
