#pragma once

// The command bodies this build wires to the backend's services. Each hands its decoded
// arguments to the service that owns the work and answers with that service's value or sentence;
// where a body adds a step of its own, its comment says so. Bodies that open a dialog await it,
// so no thread waits while the user chooses.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ledger/retention.hpp"
#include "ledger/viewer.hpp"
#include "lib/command_binding.hpp"
#include "lib/command_context.hpp"
#include "models/command_results.hpp"
#include "models/destination_messages.hpp"
#include "models/incoming_transfer_request.hpp"
#include "models/paired_device.hpp"
#include "models/policies.hpp"
#include "models/scheduled_transfer.hpp"
#include "models/transfer_record.hpp"
#include "power/power_status.hpp"
#include "safety/network_status.hpp"

namespace halcyonbay::lib::commands {

using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;
using Approved = std::optional<models::ApprovedDestination>;

// app_commands.cpp
Result<std::string> get_app_version(const CommandContext& context);
Result<safety::NetworkStatus> get_network_status(const CommandContext& context);
Result<std::optional<std::string>> get_identity_error(const CommandContext& context);
// What start-up had to mend, each notice handed out once.
Result<Texts> take_startup_notices(const CommandContext& context);
asio::awaitable<Result<safety::NetworkStatus>> set_network_sharing(CommandContext context,
                                                                   bool enabled,
                                                                   std::uint16_t minutes);
Result<Nothing> set_device_enabled(const CommandContext& context, std::string id, bool enabled);

// device_commands.cpp
Result<models::DeviceInfo> get_device_info(const CommandContext& context);
// Emits "devices-changed" after the reset, and lets go of the sends set aside while paused.
Result<models::DeviceInfo> reset_device_identity(const CommandContext& context,
                                                 std::string confirmation);
// Each address with the listen port ("{}:{}"); an empty list when none can be read.
Result<Texts> get_local_addresses(const CommandContext& context);
Result<std::vector<models::DiscoveredDevice>> get_discovered_devices(const CommandContext& context);
// The ids of the paired devices with an authenticated connection now or a moment ago.
Result<std::vector<std::string>> get_connected_devices(const CommandContext& context);
Result<std::vector<models::PairedDevice>> get_paired_devices(const CommandContext& context);
// Takes the device off every approved folder first, then forgets it; a send to it set aside
// while paused ends.
Result<Nothing> forget_device(const CommandContext& context, std::string id);
Result<Nothing> set_device_incoming_policy(const CommandContext& context, std::string id,
                                           models::IncomingPolicy policy);
// Emits "devices-changed" after the save.
Result<Nothing> configure_device_connection(const CommandContext& context, std::string id,
                                            models::ConnectionMode connection_mode,
                                            models::IncomingPolicy incoming_policy,
                                            OptText receive_destination_id,
                                            bool allow_folder_access);

// power_commands.cpp
Result<power::PowerStatus> get_power_status(const CommandContext& context);
// Saves the setting before it takes effect; a failed save puts the old one back.
Result<power::PowerStatus> set_keep_awake(const CommandContext& context, bool enabled);
// Set the running job's flag, then let keep-awake follow at once. Resuming wakes the run loop;
// cancelling ends a send set aside while paused at once.
Result<Nothing> set_transfer_paused(const CommandContext& context, std::string job_id, bool paused);
Result<Nothing> cancel_transfer(const CommandContext& context, std::string job_id);
// The ids of the jobs the user holds paused and has not cancelled: running ones, and sends set
// aside until Resume.
Result<std::vector<std::string>> get_paused_transfers(const CommandContext& context);

// pairing_commands.cpp
Result<models::PairingCode> create_pairing_code(const CommandContext& context);
Result<models::PairedDevice> confirm_pairing(const CommandContext& context, std::string pending_id,
                                             std::string sas);
Result<Nothing> reject_pairing(const CommandContext& context, std::string pending_id);
// Removes one leading retryable or declined marker from its sentence: the page shows it as is.
asio::awaitable<Result<models::PairingResult>> pair_with_device(CommandContext context,
                                                                std::string address,
                                                                std::string code);

// schedule_commands.cpp
Result<models::ScheduledTransfer> create_scheduled_transfer(
    const CommandContext& context, Texts paths, OptText peer_id, OptText destination,
    std::int64_t due_at, std::optional<models::ConflictPolicy> conflict_policy,
    std::optional<bool> verify_destination, OptText remote_destination_id,
    OptText remote_destination_name, OptText remote_destination_path);
Result<std::vector<models::ScheduledTransfer>> get_scheduled_transfers(
    const CommandContext& context);
Result<Nothing> retry_transfer_checks(const CommandContext& context, std::string id);
Result<Nothing> retry_failed_transfer(const CommandContext& context, std::string id);
Result<Nothing> update_queued_destination(const CommandContext& context, std::string id,
                                          std::string destination_id, std::string destination_name,
                                          OptText destination_path);
Result<Nothing> cancel_scheduled_transfer(const CommandContext& context, std::string id);

// transfer_commands.cpp
// Only queues: the schedule run loop sends later, under the answer's job id.
asio::awaitable<Result<models::TransferResult>> send_paths(
    CommandContext context, std::string peer_id, Texts paths,
    std::optional<models::ConflictPolicy> conflict_policy, OptText destination_id,
    OptText destination_name, OptText destination_path);
asio::awaitable<Result<models::TransferResult>> copy_paths_locally(
    CommandContext context, Texts paths, std::string destination,
    std::optional<models::ConflictPolicy> conflict_policy, std::optional<bool> verify_destination);
// A source just chosen becomes the selection once its inspection succeeds.
Result<models::SelectionSummary> inspect_paths(const CommandContext& context, Texts paths);
Result<ledger::ClearHistoryResult> clear_transfer_history(const CommandContext& context);
Result<std::vector<models::IncomingTransferRequest>> get_pending_incoming_transfers(
    const CommandContext& context);
Result<Nothing> respond_to_incoming_transfer(const CommandContext& context, std::string request_id,
                                             std::string action);

// history_commands.cpp
Result<std::vector<models::TransferRecord>> get_transfer_history(const CommandContext& context);
// At most 2000 entries from `offset` (0 when absent); `limit` 2000 when absent.
Result<ledger::LedgerView> get_transfer_ledger(const CommandContext& context, std::string direction,
                                               std::string job_id,
                                               std::optional<std::uint64_t> offset,
                                               std::optional<std::uint64_t> limit);
// Proposes a name from the transfer's source in a save dialog, then writes the export there
// without ever replacing a file. Null when the dialog was cancelled.
asio::awaitable<Result<OptText>> export_transfer_ledger(CommandContext context,
                                                        std::string direction, std::string job_id,
                                                        std::string format);

// location_commands.cpp
// Shows a location the backend recorded (kind "receive", "history", "schedule",
// "source-selection", "destination-selection" or "schedule-source-issue"), and answers once the
// file manager took it, or with why it could not.
asio::awaitable<Result<Nothing>> open_known_location(CommandContext context, std::string kind,
                                                     OptText id);
// Makes the approved folder (or its subfolder) the whole source selection, once inspected.
Result<Texts> select_approved_source(const CommandContext& context, std::string destination_id,
                                     std::string relative_path);
asio::awaitable<Result<Nothing>> open_approved_location(CommandContext context,
                                                        std::string destination_id,
                                                        std::string relative_path);
Result<std::string> get_receive_folder(const CommandContext& context);

// destination_commands.cpp
Result<std::vector<models::ApprovedDestination>> get_approved_destinations(
    const CommandContext& context);
Result<Nothing> set_approved_destination_enabled(const CommandContext& context, std::string id,
                                                 bool enabled);
Result<Nothing> set_approved_destination_browse(const CommandContext& context, std::string id,
                                                bool enabled);
Result<Nothing> set_destination_peer_access(const CommandContext& context, std::string id,
                                            std::string peer_id, bool allowed);
Result<Nothing> forget_approved_destination(const CommandContext& context, std::string id);
Result<models::DestinationFolderListing> get_local_destination_children(
    const CommandContext& context, std::string destination_id, std::string relative_path);
Result<Nothing> deny_destination_request(const CommandContext& context, std::string request_id);

// remote_destination_commands.cpp
// Each asks the paired device once and requires the answer its request calls for; a failed
// request's sentence loses one leading retryable or declined marker.
asio::awaitable<Result<std::vector<models::ApprovedDestination>>> get_remote_destinations(
    CommandContext context, std::string peer_id);
asio::awaitable<Result<models::DestinationFolderListing>> get_remote_destination_children(
    CommandContext context, std::string peer_id, std::string destination_id,
    std::string relative_path);
asio::awaitable<Result<Nothing>> request_remote_destination(CommandContext context,
                                                            std::string peer_id);
// Refuses "default" before any connection.
asio::awaitable<Result<Nothing>> forget_remote_destination(CommandContext context,
                                                           std::string peer_id,
                                                           std::string destination_id);

// chooser_commands.cpp: the choice is remembered as the current selection; a cancel keeps the
// earlier one. A source waits for its inspection first.
asio::awaitable<Result<Texts>> pick_source_files(CommandContext context);
asio::awaitable<Result<Texts>> pick_source_folder(CommandContext context);
asio::awaitable<Result<OptText>> pick_local_destination(CommandContext context);
// The receive folder as the local destination, checked as a chosen one is; answers its path.
asio::awaitable<Result<std::string>> select_receive_folder_destination(CommandContext context);
// Remembers a chosen source until inspect_paths succeeds for exactly its paths, which then makes
// it the selection; until then the selection stays the one the page shows.
Status pick_sources(const CommandContext& context, std::vector<std::filesystem::path> sources);
Status adopt_inspected_sources(const CommandContext& context, const Texts& paths);

// folder_commands.cpp: null when the dialog was cancelled.
asio::awaitable<Result<OptText>> choose_receive_folder(CommandContext context);
asio::awaitable<Result<Approved>> add_approved_destination(CommandContext context,
                                                           std::optional<bool> browse_enabled);
// The request is taken only once a folder is chosen: a cancelled dialog leaves it to be answered.
asio::awaitable<Result<Approved>> approve_destination_request(CommandContext context,
                                                              std::string request_id,
                                                              std::optional<bool> browse_enabled);
// Approves nothing: the answer stands for the chosen folder under an id of its own, and saving the
// connection with that id as its receiving folder approves the folder for the device.
asio::awaitable<Result<Approved>> choose_connection_receive_folder(CommandContext context,
                                                                   std::string id);
// The folder choose_connection_receive_folder answered `choice_id` for, when that is its last
// answer and was for `peer_id`.
Result<std::optional<std::filesystem::path>> chosen_connection_folder(const CommandContext& context,
                                                                      std::string_view peer_id,
                                                                      std::string_view choice_id);
// Drops that answer once the connection was saved with it.
void forget_connection_folder_choice(const CommandContext& context);
// Fails with "That paired device no longer exists" unless `id` is a paired device.
Status require_paired(const CommandContext& context, std::string_view id);

}  // namespace halcyonbay::lib::commands
