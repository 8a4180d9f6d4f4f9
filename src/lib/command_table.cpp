/*
 * Ties each command name the page may call to the function that answers it, and lists the events
 * that travel the other way. One builder pairs names, bodies and argument keys; the list it
 * returns is built once and kept, and lookups go through an index of pointers into that list. The
 * same entries that run a call are walked by command_table_json, so what is published is what is
 * dispatched. Nothing changes after first use, so the references and pointers handed out stay good
 * until the program's statics are destroyed.
 */
#include "lib/command_table.hpp"

#include <map>

#include "ledger/retention.hpp"
#include "ledger/viewer.hpp"
#include "lib/commands/bodies.hpp"
#include "models/command_results.hpp"
#include "models/destination_messages.hpp"
#include "models/event_payloads.hpp"
#include "models/incoming_transfer_request.hpp"
#include "models/paired_device.hpp"
#include "models/policies.hpp"
#include "models/scheduled_transfer.hpp"
#include "models/transfer_record.hpp"
#include "power/power_status.hpp"
#include "preflight/preflight_report.hpp"
#include "safety/network_status.hpp"

namespace halcyonbay::lib {
namespace {

using models::ConflictPolicy;
using models::ConnectionMode;
using models::IncomingPolicy;
using Text = std::string;
using Texts = std::vector<std::string>;
using OptText = std::optional<std::string>;
using OptBool = std::optional<bool>;

// The argument types are deduced twice, from the body's parameters and from the Arg list, and both
// must agree. A wrong type, a missing Arg or a coroutine given to sync_command therefore does not
// compile. Keys have no such check, because they pair with parameters by position alone: swapping
// "pendingId" and "sas" of confirm_pairing, both Text, would compile and hand each value to the
// wrong parameter. Names and keys are stored as string views, so they must be literals or
// otherwise outlive the table.
std::vector<Command> build_table() {
  namespace c = commands;
  // For set_network_sharing, the arguments {"enabled":true,"minutes":30} are read as a bool and
  // then a 16-bit number, and the body runs with true and 30; its signature lists "bool" and
  // "u16", both required. An optional type is listed under its inner name with the optional flag
  // set, so "limit" of get_transfer_ledger becomes "u64", optional. The order of entries here is
  // the order of the published list, while lookup by name does not depend on it.
  return {
      sync_command("get_device_info", &c::get_device_info),
      sync_command("get_identity_error", &c::get_identity_error),
      sync_command("take_startup_notices", &c::take_startup_notices),
      sync_command("reset_device_identity", &c::reset_device_identity, Arg<Text>{"confirmation"}),
      sync_command("get_app_version", &c::get_app_version),
      sync_command("get_power_status", &c::get_power_status),
      sync_command("set_keep_awake", &c::set_keep_awake, Arg<bool>{"enabled"}),
      sync_command("get_network_status", &c::get_network_status),
      async_command("set_network_sharing", &c::set_network_sharing, Arg<bool>{"enabled"},
                    Arg<std::uint16_t>{"minutes"}),
      sync_command("create_pairing_code", &c::create_pairing_code),
      sync_command("get_local_addresses", &c::get_local_addresses),
      sync_command("get_discovered_devices", &c::get_discovered_devices),
      sync_command("get_connected_devices", &c::get_connected_devices),
      sync_command("get_paired_devices", &c::get_paired_devices),
      async_command("pair_with_device", &c::pair_with_device, Arg<Text>{"address"},
                    Arg<Text>{"code"}),
      sync_command("confirm_pairing", &c::confirm_pairing, Arg<Text>{"pendingId"},
                   Arg<Text>{"sas"}),
      sync_command("reject_pairing", &c::reject_pairing, Arg<Text>{"pendingId"}),
      sync_command("forget_device", &c::forget_device, Arg<Text>{"id"}),
      sync_command("set_device_enabled", &c::set_device_enabled, Arg<Text>{"id"},
                   Arg<bool>{"enabled"}),
      sync_command("set_device_incoming_policy", &c::set_device_incoming_policy, Arg<Text>{"id"},
                   Arg<IncomingPolicy>{"policy"}),
      sync_command("configure_device_connection", &c::configure_device_connection, Arg<Text>{"id"},
                   Arg<ConnectionMode>{"connectionMode"}, Arg<IncomingPolicy>{"incomingPolicy"},
                   Arg<OptText>{"receiveDestinationId"}, Arg<bool>{"allowFolderAccess"}),
      async_command("choose_connection_receive_folder", &c::choose_connection_receive_folder,
                    Arg<Text>{"id"}),
      sync_command("get_pending_incoming_transfers", &c::get_pending_incoming_transfers),
      sync_command("respond_to_incoming_transfer", &c::respond_to_incoming_transfer,
                   Arg<Text>{"requestId"}, Arg<Text>{"action"}),
      async_command("send_paths", &c::send_paths, Arg<Text>{"peerId"}, Arg<Texts>{"paths"},
                    Arg<std::optional<ConflictPolicy>>{"conflictPolicy"},
                    Arg<OptText>{"destinationId"}, Arg<OptText>{"destinationName"},
                    Arg<OptText>{"destinationPath"}),
      async_command("copy_paths_locally", &c::copy_paths_locally, Arg<Texts>{"paths"},
                    Arg<Text>{"destination"}, Arg<std::optional<ConflictPolicy>>{"conflictPolicy"},
                    Arg<OptBool>{"verifyDestination"}),
      sync_command("set_transfer_paused", &c::set_transfer_paused, Arg<Text>{"jobId"},
                   Arg<bool>{"paused"}),
      sync_command("cancel_transfer", &c::cancel_transfer, Arg<Text>{"jobId"}),
      sync_command("get_paused_transfers", &c::get_paused_transfers),
      sync_command("get_transfer_history", &c::get_transfer_history),
      sync_command("get_transfer_ledger", &c::get_transfer_ledger, Arg<Text>{"direction"},
                   Arg<Text>{"jobId"}, Arg<std::optional<std::uint64_t>>{"offset"},
                   Arg<std::optional<std::uint64_t>>{"limit"}),
      async_command("export_transfer_ledger", &c::export_transfer_ledger, Arg<Text>{"direction"},
                    Arg<Text>{"jobId"}, Arg<Text>{"format"}),
      sync_command("clear_transfer_history", &c::clear_transfer_history),
      sync_command("create_scheduled_transfer", &c::create_scheduled_transfer, Arg<Texts>{"paths"},
                   Arg<OptText>{"peerId"}, Arg<OptText>{"destination"}, Arg<std::int64_t>{"dueAt"},
                   Arg<std::optional<ConflictPolicy>>{"conflictPolicy"},
                   Arg<OptBool>{"verifyDestination"}, Arg<OptText>{"remoteDestinationId"},
                   Arg<OptText>{"remoteDestinationName"}, Arg<OptText>{"remoteDestinationPath"}),
      sync_command("get_scheduled_transfers", &c::get_scheduled_transfers),
      sync_command("retry_transfer_checks", &c::retry_transfer_checks, Arg<Text>{"id"}),
      sync_command("retry_failed_transfer", &c::retry_failed_transfer, Arg<Text>{"id"}),
      sync_command("update_queued_destination", &c::update_queued_destination, Arg<Text>{"id"},
                   Arg<Text>{"destinationId"}, Arg<Text>{"destinationName"},
                   Arg<OptText>{"destinationPath"}),
      sync_command("cancel_scheduled_transfer", &c::cancel_scheduled_transfer, Arg<Text>{"id"}),
      sync_command("inspect_paths", &c::inspect_paths, Arg<Texts>{"paths"}),
      async_command("pick_source_files", &c::pick_source_files),
      async_command("pick_source_folder", &c::pick_source_folder),
      async_command("pick_local_destination", &c::pick_local_destination),
      async_command("select_receive_folder_destination", &c::select_receive_folder_destination),
      async_command("open_known_location", &c::open_known_location, Arg<Text>{"kind"},
                    Arg<OptText>{"id"}),
      sync_command("select_approved_source", &c::select_approved_source, Arg<Text>{"destinationId"},
                   Arg<Text>{"relativePath"}),
      async_command("open_approved_location", &c::open_approved_location,
                    Arg<Text>{"destinationId"}, Arg<Text>{"relativePath"}),
      sync_command("get_receive_folder", &c::get_receive_folder),
      async_command("choose_receive_folder", &c::choose_receive_folder),
      sync_command("get_approved_destinations", &c::get_approved_destinations),
      async_command("add_approved_destination", &c::add_approved_destination,
                    Arg<OptBool>{"browseEnabled"}),
      sync_command("set_approved_destination_enabled", &c::set_approved_destination_enabled,
                   Arg<Text>{"id"}, Arg<bool>{"enabled"}),
      sync_command("set_approved_destination_browse", &c::set_approved_destination_browse,
                   Arg<Text>{"id"}, Arg<bool>{"enabled"}),
      sync_command("set_destination_peer_access", &c::set_destination_peer_access, Arg<Text>{"id"},
                   Arg<Text>{"peerId"}, Arg<bool>{"allowed"}),
      sync_command("forget_approved_destination", &c::forget_approved_destination, Arg<Text>{"id"}),
      async_command("get_remote_destinations", &c::get_remote_destinations, Arg<Text>{"peerId"}),
      async_command("get_remote_destination_children", &c::get_remote_destination_children,
                    Arg<Text>{"peerId"}, Arg<Text>{"destinationId"}, Arg<Text>{"relativePath"}),
      sync_command("get_local_destination_children", &c::get_local_destination_children,
                   Arg<Text>{"destinationId"}, Arg<Text>{"relativePath"}),
      async_command("request_remote_destination", &c::request_remote_destination,
                    Arg<Text>{"peerId"}),
      async_command("forget_remote_destination", &c::forget_remote_destination, Arg<Text>{"peerId"},
                    Arg<Text>{"destinationId"}),
      async_command("approve_destination_request", &c::approve_destination_request,
                    Arg<Text>{"requestId"}, Arg<OptBool>{"browseEnabled"}),
      sync_command("deny_destination_request", &c::deny_destination_request,
                   Arg<Text>{"requestId"}),
  };
}

}  // namespace

// The table is built by whichever call comes first, directly or through find_command; later calls
// only return the reference. Callers share this one vector and must not keep pointers into a copy
// of it.
const std::vector<Command>& command_table() {
  // A local static is initialised once even when several threads arrive together. Being const, the
  // vector never grows or moves its elements, and the addresses kept by find_command depend on
  // that.
  static const std::vector<Command> table = build_table();
  return table;
}

// Searches an index made on the first call instead of scanning the table. "set_keep_awake" gives
// the address of the seventh entry, while "Set_Keep_Awake" gives nullptr, so the result must be
// tested before use. The entry stays owned by the table.
const Command* find_command(std::string_view name) {
  // The initialiser calls command_table, so the table is complete before the index is and, as
  // statics are destroyed in reverse order, outlives it. The keys are views of the names held in
  // the signatures, so no text is copied.
  static const std::map<std::string_view, const Command*, std::less<>> by_name = [] {
    std::map<std::string_view, const Command*, std::less<>> index;
    // The loop variable has to be a reference: with a copy, the index would hold addresses of a
    // local that is gone after each turn. For a repeated name emplace keeps the first entry, so a
    // second one would still be published but could not be found here.
    for (const Command& command : command_table())
      index.emplace(command.signature.name, &command);
    return index;
  }();
  auto found = by_name.find(name);
  return found == by_name.end() ? nullptr : found->second;
}

// Unlike a command's result name, which is derived from the body's return type, the payload names
// are written by hand. The compiler cannot notice a mismatch, so a change to what an event carries
// needs the matching change here.
const std::vector<EventSignature>& event_table() {
  namespace name = models::event_name;
  // A new constant in models::event_name is not published until it gets a line here. The order of
  // these lines is the order of the "events" list in the JSON.
  static const std::vector<EventSignature> events{
      {name::TransferProgress, "TransferProgress"},
      {name::PreflightResult, "PreflightReport"},
      {name::SchedulesChanged, "null"},
      {name::DevicesChanged, "null"},
      {name::NetworkStatusChanged, "NetworkStatus"},
      {name::PairingConfirmationRequired, "PairingResult"},
      {name::IncomingTransferRequested, "IncomingTransferRequest"},
      {name::IncomingTransferDecided, "text"},
      {name::DestinationApprovalRequested, "DestinationApprovalRequested"},
      {name::IncomingPolicyChanged, "text"},
  };
  return events;
}

}  // namespace halcyonbay::lib
