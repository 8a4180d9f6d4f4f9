#pragma once

// One entry of the transfer list: work this device runs through its schedule run loop, or the
// mirror of a transfer a paired device sends here. Entries keep their outcome after they finish.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "models/codec/describe.hpp"
#include "models/manifest.hpp"
#include "models/policies.hpp"

namespace halcyonbay::models {

// The values of "status"; the JSON form is a plain string and the system compares exactly.
namespace schedule_status {
inline constexpr std::string_view Scheduled = "Scheduled";  // made for later, not yet started
inline constexpr std::string_view Waiting = "Waiting";      // due, waiting for something
inline constexpr std::string_view Running = "Running";
inline constexpr std::string_view Blocked = "Blocked";  // pre-transfer checks need the user
inline constexpr std::string_view Completed = "Completed";
inline constexpr std::string_view Failed = "Failed";
inline constexpr std::string_view Cancelled = "Cancelled";
inline constexpr std::string_view Declined = "Declined";
}  // namespace schedule_status

// The values of "direction".
namespace schedule_direction {
inline constexpr std::string_view Outgoing = "Outgoing";  // run by this device
inline constexpr std::string_view Incoming = "Incoming";  // a mirror; never run here
}  // namespace schedule_direction

// The values of "kind".
namespace transfer_kind {
inline constexpr std::string_view Scheduled = "Scheduled";  // set for a chosen time
inline constexpr std::string_view Queued = "Queued";        // a send through the queue
}  // namespace transfer_kind

struct ScheduledTransfer {
  ConflictPolicy conflict_policy = ConflictPolicy::KeepBoth;
  bool verify_destination = false;  // local copies only: re-read every destination file
  ReuseStats reused;
  std::string id;  // the job id of the transfer everywhere
  std::string direction = default_schedule_direction();
  std::string kind = default_transfer_kind();
  std::vector<std::string> paths;      // empty for incoming entries
  std::optional<std::string> peer_id;  // none for a local-folder entry
  std::string peer_name;
  std::optional<std::string> destination;  // local folder path, or an incoming entry's folder
  std::string destination_name;
  std::optional<std::string> remote_destination_id;
  std::optional<std::string> remote_destination_name;
  std::optional<std::string> remote_destination_path;
  std::string source_name;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t transferred_bytes = 0;  // never stored above total_bytes
  std::uint64_t transferred_files = 0;  // never stored above file_count
  std::int64_t due_at = 0;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> finished_at;  // none while unfinished
  std::string status;
  std::string detail;
  std::uint32_t attempts = 0;  // runs started
  std::int64_t next_attempt_at = 0;

  friend bool operator==(const ScheduledTransfer&, const ScheduledTransfer&) = default;
};

template <>
struct codec::Describe<ScheduledTransfer> {
  using R = ScheduledTransfer;
  static constexpr std::string_view name = "ScheduledTransfer";
  static constexpr auto fields = std::make_tuple(
      codec::defaulted("conflictPolicy", &R::conflict_policy),
      codec::defaulted("verifyDestination", &R::verify_destination),
      codec::defaulted("reused", &R::reused), codec::required("id", &R::id),
      codec::defaulted("direction", &R::direction), codec::defaulted("kind", &R::kind),
      codec::required("paths", &R::paths), codec::optional("peerId", &R::peer_id),
      codec::required("peerName", &R::peer_name), codec::optional("destination", &R::destination),
      codec::required("destinationName", &R::destination_name),
      codec::optional_default_none("remoteDestinationId", &R::remote_destination_id),
      codec::optional_default_none("remoteDestinationName", &R::remote_destination_name),
      codec::optional_default_none("remoteDestinationPath", &R::remote_destination_path),
      codec::required("sourceName", &R::source_name), codec::required("fileCount", &R::file_count),
      codec::required("totalBytes", &R::total_bytes),
      codec::defaulted("transferredBytes", &R::transferred_bytes),
      codec::defaulted("transferredFiles", &R::transferred_files),
      codec::required("dueAt", &R::due_at), codec::required("createdAt", &R::created_at),
      codec::optional("finishedAt", &R::finished_at), codec::required("status", &R::status),
      codec::required("detail", &R::detail), codec::required("attempts", &R::attempts),
      codec::required("nextAttemptAt", &R::next_attempt_at));
};

}  // namespace halcyonbay::models
