#pragma once

// The command bodies this build wires to the backend's services. Each hands its decoded
// arguments to the service that owns the work and answers with that service's value or sentence;
// where a body adds a step of its own, its comment says so. Definitions: app_commands.cpp,
// power_commands.cpp,
// pairing_commands.cpp, schedule_commands.cpp, transfer_commands.cpp.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ledger/retention.hpp"
#include "lib/command_binding.hpp"
#include "lib/command_context.hpp"
#include "models/command_results.hpp"
#include "models/paired_device.hpp"
#include "models/policies.hpp"
#include "models/scheduled_transfer.hpp"
#include "power/power_status.hpp"
#include "safety/network_status.hpp"

namespace halcyonbay::lib::commands {

// app_commands.cpp
Result<std::string> get_app_version(const CommandContext& context);
Result<safety::NetworkStatus> get_network_status(const CommandContext& context);
Result<std::optional<std::string>> get_identity_error(const CommandContext& context);
asio::awaitable<Result<safety::NetworkStatus>> set_network_sharing(CommandContext context,
                                                                   bool enabled,
                                                                   std::uint16_t minutes);
Result<Nothing> set_device_enabled(const CommandContext& context, std::string id, bool enabled);

// power_commands.cpp
Result<power::PowerStatus> get_power_status(const CommandContext& context);
// Saves the setting before it takes effect; a failed save puts the old one back.
Result<power::PowerStatus> set_keep_awake(const CommandContext& context, bool enabled);
// Set the running job's flag, then let keep-awake follow at once.
Result<Nothing> set_transfer_paused(const CommandContext& context, std::string job_id, bool paused);
Result<Nothing> cancel_transfer(const CommandContext& context, std::string job_id);

// power_commands.cpp
Result<power::PowerStatus> get_power_status(const CommandContext& context);
// Saves the setting before it takes effect; a failed save puts the old one back.
Result<power::PowerStatus> set_keep_awake(const CommandContext& context, bool enabled);
// Set the running job's flag, then let keep-awake follow at once.
Result<Nothing> set_transfer_paused(const CommandContext& context, std::string job_id, bool paused);
Result<Nothing> cancel_transfer(const CommandContext& context, std::string job_id);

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
Result<std::vector<models::ScheduledTransfer>> get_scheduled_transfers(
    const CommandContext& context);
Result<Nothing> retry_transfer_checks(const CommandContext& context, std::string id);
Result<Nothing> retry_failed_transfer(const CommandContext& context, std::string id);
Result<Nothing> cancel_scheduled_transfer(const CommandContext& context, std::string id);

// transfer_commands.cpp
asio::awaitable<Result<models::TransferResult>> copy_paths_locally(
    CommandContext context, std::vector<std::string> paths, std::string destination,
    std::optional<models::ConflictPolicy> conflict_policy, std::optional<bool> verify_destination);
Result<models::SelectionSummary> inspect_paths(const CommandContext& context,
                                               std::vector<std::string> paths);
Result<ledger::ClearHistoryResult> clear_transfer_history(const CommandContext& context);

}  // namespace halcyonbay::lib::commands
