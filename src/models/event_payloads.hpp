#pragma once

// The names of the events pushed to the front end and the payload records that exist only for
// them. Payloads are written compact; the backend never reads them back.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "models/codec/describe.hpp"

namespace halcyonbay::models {

namespace event_name {
inline constexpr std::string_view TransferProgress = "transfer-progress";
inline constexpr std::string_view PreflightResult = "preflight-result";
inline constexpr std::string_view PairingConfirmationRequired = "pairing-confirmation-required";
inline constexpr std::string_view IncomingTransferRequested = "incoming-transfer-requested";
inline constexpr std::string_view IncomingTransferDecided = "incoming-transfer-decided";
inline constexpr std::string_view IncomingPolicyChanged = "incoming-policy-changed";
inline constexpr std::string_view DestinationApprovalRequested = "destination-approval-requested";
inline constexpr std::string_view NetworkStatusChanged = "network-status-changed";
inline constexpr std::string_view SchedulesChanged = "schedules-changed";
inline constexpr std::string_view DevicesChanged = "devices-changed";
}  // namespace event_name

// The state of one running job, the payload of "transfer-progress".
struct TransferProgress {
  std::uint64_t payload_delta = 0;  // file-data bytes since the last delta; 0 on a change of stage
  std::string job_id;
  std::string direction;  // "Sent", "Received" or "Local"
  std::string status;     // the job's stage, one capitalised word
  std::string source_name;
  std::string peer_name;
  std::string current_file;  // may be empty
  std::uint64_t bytes_done = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t files_done = 0;
  std::uint64_t total_files = 0;
  std::string message;

  friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};

// The payload of "destination-approval-requested": who asked, the request's id, and the last
// second it may be answered in (Unix time).
struct DestinationApprovalRequested {
  std::string peer_name;
  std::string request_id;
  std::string peer_id;
  std::int64_t expires_at = 0;

  friend bool operator==(const DestinationApprovalRequested&,
                         const DestinationApprovalRequested&) = default;
};

template <>
struct codec::Describe<TransferProgress> {
  using R = TransferProgress;
  static constexpr std::string_view name = "TransferProgress";
  static constexpr auto fields = std::make_tuple(
      codec::required("payloadDelta", &R::payload_delta), codec::required("jobId", &R::job_id),
      codec::required("direction", &R::direction), codec::required("status", &R::status),
      codec::required("sourceName", &R::source_name), codec::required("peerName", &R::peer_name),
      codec::required("currentFile", &R::current_file),
      codec::required("bytesDone", &R::bytes_done), codec::required("totalBytes", &R::total_bytes),
      codec::required("filesDone", &R::files_done), codec::required("totalFiles", &R::total_files),
      codec::required("message", &R::message));
};

template <>
struct codec::Describe<DestinationApprovalRequested> {
  using R = DestinationApprovalRequested;
  static constexpr std::string_view name = "DestinationApprovalRequested";
  static constexpr auto fields = std::make_tuple(codec::required("peerName", &R::peer_name),
                                                 codec::required("requestId", &R::request_id),
                                                 codec::required("peerId", &R::peer_id),
                                                 codec::required("expiresAt", &R::expires_at));
};

}  // namespace halcyonbay::models
