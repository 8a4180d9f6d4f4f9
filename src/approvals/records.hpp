#pragma once

// The records an approval leaves behind: the "Declined" history record of a refused incoming job,
// and the "Waiting" mirror of a job whose request waits for the user. Built and stored under the
// caller's write lock.

#include <cstdint>
#include <string>
#include <string_view>

#include "models/manifest.hpp"
#include "models/paired_device.hpp"
#include "models/scheduled_transfer.hpp"
#include "models/transfer_record.hpp"
#include "state/persisted_state.hpp"

namespace halcyonbay::approvals {

// The history record of the incoming entry `entry`, declined with `detail` at `at`. The caller
// gives it a fresh record id.
models::TransferRecord declined_record(const models::ScheduledTransfer& entry, std::string detail,
                                       std::int64_t at, std::string record_id);

// Puts the record at the front of the history, unless a "Received" record of the same job from
// the same sender is already there; the sender's oldest go beyond its share (keep_history_record).
void store_declined_record(state::PersistedState& persisted, models::TransferRecord record);

// The mirror of a job waiting for the user's permission.
models::ScheduledTransfer pending_schedule(const models::TransferStart& start,
                                           const models::PairedDevice& sender,
                                           std::string_view destination_name, std::int64_t now);

// "Waiting for your permission to receive from {}".
std::string waiting_for_permission(std::string_view sender_name);

}  // namespace halcyonbay::approvals
