#pragma once

// The sender's negotiation, from opening the connection until the per-file stage can begin:
// read what the schedule entry says of the job, connect, refuse receivers too old for the
// job's options, scan the selection while keeping the connection alive, make the
// destination-safe names, announce the job, wait for the recipient's decision, send the renames
// and the manifest for the receiver's checks, and take the receiver's resume checkpoint.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "models/manifest.hpp"
#include "models/policies.hpp"
#include "models/transfer_control.hpp"
#include "transfer/sender/resume_acceptance.hpp"
#include "transfer/sender/send_session.hpp"
#include "transfer/shared/source_scan.hpp"

namespace halcyonbay::transfer {

// What the negotiation hands to the per-file stage.
struct Negotiated {
  models::ConflictPolicy policy = models::ConflictPolicy::KeepBoth;
  std::vector<SourceEntry> entries;  // the manifest, under the names the receiver uses
  std::vector<models::DestinationRename> renames;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  models::transfer_control::ResumeState resume;
  PathSizes matched;  // files the receiver holds completely
  std::optional<std::string> ledger_root;
};

// The texts of the receivers too old for a job's options; each follows the blocked prefix.
inline constexpr std::string_view NEEDS_SAFETY_CHECKS =
    "Update Halcyonbay to 0.5.0 or newer on both devices to use receiver safety checks.";
inline constexpr std::string_view NEEDS_SKIP_IDENTICAL =
    "Skip identical needs Halcyonbay 0.7.0 or newer on both devices. Update the receiver or "
    "create a Keep both transfer.";
inline constexpr std::string_view NEEDS_APPROVED_DESTINATION =
    "Update Halcyonbay on the receiving device before using an approved destination.";
inline constexpr std::string_view NEEDS_APPROVED_SUBFOLDER =
    "Update Halcyonbay on the receiving device before choosing an approved subfolder.";
inline constexpr std::string_view NEEDS_RENAME_ENTRIES =
    "Update Halcyonbay on the receiving device before sending a selection with many "
    "destination-safe name changes.";

inline constexpr std::string_view NO_FILES_SELECTED = "The selection contains no files";

asio::awaitable<Result<Negotiated>> negotiate(SendSession& session);

}  // namespace halcyonbay::transfer
