#pragma once

// One entry of the transfer history: which job, which way, with whom, how it ended and how much
// moved. Written once when its transfer ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "models/codec/describe.hpp"
#include "models/manifest.hpp"

namespace halcyonbay::models {

// The values of "direction": the transfer as the user sees it.
namespace transfer_direction {
inline constexpr std::string_view Sent = "Sent";
inline constexpr std::string_view Received = "Received";
inline constexpr std::string_view Local = "Local";
}  // namespace transfer_direction

// The values of "outcome".
namespace transfer_outcome {
inline constexpr std::string_view Completed = "Completed";
inline constexpr std::string_view Failed = "Failed";
inline constexpr std::string_view Cancelled = "Cancelled";
inline constexpr std::string_view Declined = "Declined";
}  // namespace transfer_outcome

struct TransferRecord {
  std::string record_id;  // empty only in a record read from a file that predates it
  ReuseStats reused;
  std::string job_id;
  std::string direction;
  std::string source_name;
  std::string peer_name;
  std::optional<std::string> local_path;  // a location on this device belonging to the transfer
  std::uint64_t bytes_transferred = 0;    // in this run
  std::uint64_t files_transferred = 0;
  std::uint64_t planned_bytes = 0;  // the whole job; 0 in records that predate it
  std::uint64_t planned_files = 0;
  std::string outcome;
  std::string detail;
  std::int64_t finished_at = 0;
  bool scheduled = false;  // ran from a schedule entry that is not queued
  std::vector<DestinationRename> renamed_files;  // the first of them, when there are many
  std::uint64_t renamed_file_count = 0;          // all of them; 0 in records that predate it
  // The device that sent a "Received" transfer; none for this device's own transfers and in
  // records that predate it, which name the sender only by peer_name.
  std::optional<std::string> peer_id;

  friend bool operator==(const TransferRecord&, const TransferRecord&) = default;
};

template <>
struct codec::Describe<TransferRecord> {
  using R = TransferRecord;
  static constexpr std::string_view name = "TransferRecord";
  static constexpr auto fields = std::make_tuple(
      codec::defaulted("recordId", &R::record_id), codec::defaulted("reused", &R::reused),
      codec::required("jobId", &R::job_id), codec::required("direction", &R::direction),
      codec::required("sourceName", &R::source_name), codec::required("peerName", &R::peer_name),
      codec::optional_default_none("localPath", &R::local_path),
      codec::required("bytesTransferred", &R::bytes_transferred),
      codec::required("filesTransferred", &R::files_transferred),
      codec::defaulted("plannedBytes", &R::planned_bytes),
      codec::defaulted("plannedFiles", &R::planned_files), codec::required("outcome", &R::outcome),
      codec::required("detail", &R::detail), codec::required("finishedAt", &R::finished_at),
      codec::defaulted("scheduled", &R::scheduled),
      codec::defaulted("renamedFiles", &R::renamed_files),
      codec::defaulted("renamedFileCount", &R::renamed_file_count),
      codec::optional_default_none("peerId", &R::peer_id));
};

// Whether `record` tells of a transfer that the paired device `peer_id`, named `display_name`,
// sent here. A record without a peer id predates it and is matched by the name it kept.
inline bool received_from(const TransferRecord& record, std::string_view peer_id,
                          std::string_view display_name) {
  if (record.direction != transfer_direction::Received) return false;
  return record.peer_id ? *record.peer_id == peer_id : record.peer_name == display_name;
}

}  // namespace halcyonbay::models
