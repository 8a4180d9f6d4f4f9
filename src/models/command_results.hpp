#pragma once

// The records that exist only as results of the front end's commands. Written compact, never
// read back by the backend.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "models/codec/describe.hpp"
#include "models/manifest.hpp"
#include "models/paired_device.hpp"

namespace halcyonbay::models {

// The result of send_paths and copy_paths_locally.
struct TransferResult {
  ReuseStats reused;
  std::string job_id;
  bool completed = false;  // the job finished before the command answered
  bool queued = false;     // the command only queued the job
  std::uint64_t bytes_transferred = 0;
  std::uint64_t files_transferred = 0;
  std::string message;
  std::vector<DestinationRename> renamed_files;

  friend bool operator==(const TransferResult&, const TransferResult&) = default;
};

// send_paths answers at once: the job went into the queue under `job_id`, and `detail` is the new
// entry's sentence.
inline TransferResult queued_transfer_result(std::string job_id, std::string detail) {
  TransferResult result;
  result.job_id = std::move(job_id);
  result.queued = true;
  result.message = std::move(detail);
  return result;
}

// The result of inspect_paths: a check of the selection before anything is sent.
struct SelectionSummary {
  std::string source_name;
  std::uint64_t file_count = 0;  // folders not counted
  std::uint64_t total_bytes = 0;
  std::vector<std::string> sensitive_files;  // paths whose names look like credentials
  std::uint64_t linked_file_count = 0;       // links into the selection, copied as plain files
  std::vector<std::string> skipped_links;    // "{path} · {reason}"

  friend bool operator==(const SelectionSummary&, const SelectionSummary&) = default;
};

// This device as the front end shows it.
struct DeviceInfo {
  std::string id;
  std::string display_name;
  std::string os;
  std::string fingerprint;
  std::uint16_t listen_port = 0;  // 0 while no sharing session runs

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// How long a pairing code is accepted after it was made.
inline constexpr std::int64_t PAIRING_CODE_LIFETIME_SECONDS = 600;

// The result of create_pairing_code.
struct PairingCode {
  std::string code;  // six decimal digits, leading zeros kept
  std::int64_t expires_at = 0;

  friend bool operator==(const PairingCode&, const PairingCode&) = default;
};

// The code for a number drawn below 1,000,000 (42 gives "000042"), made at `now`.
PairingCode make_pairing_code(std::uint32_t drawn, std::int64_t now);

// The sentence of a pairing that waits for both users to compare the verification code.
inline constexpr std::string_view PAIRING_COMPARE_MESSAGE =
    "Compare the verification code on both computers before trusting this device";

// The result of pair_with_device, and the payload of "pairing-confirmation-required".
struct PairingResult {
  bool paired = false;  // trust is only granted by confirm_pairing
  std::optional<PairedDevice> device;
  std::string message;
  std::optional<std::string> pending_id;  // what confirm_pairing and reject_pairing name
  std::optional<std::string> sas;         // the short authentication string both users compare

  friend bool operator==(const PairingResult&, const PairingResult&) = default;
};

// What discovery shows of a device that is none of this device's enabled paired devices.
inline constexpr std::string_view UNKNOWN_DEVICE_NAME = "Nearby Halcyonbay device";
inline constexpr std::string_view UNKNOWN_DEVICE_OS = "Identity shown after secure pairing";

// One device seen by discovery during a sharing session.
struct DiscoveredDevice {
  std::string id;  // the paired device's id, else the other device's session identifier
  std::string display_name;
  std::string os;
  std::string address;      // "{ipv4}:{port}" of the announcement
  std::string fingerprint;  // always empty
  std::int64_t last_seen = 0;

  friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

template <>
struct codec::Describe<TransferResult> {
  using R = TransferResult;
  static constexpr std::string_view name = "TransferResult";
  static constexpr auto fields = std::make_tuple(
      codec::required("reused", &R::reused), codec::required("jobId", &R::job_id),
      codec::required("completed", &R::completed), codec::required("queued", &R::queued),
      codec::required("bytesTransferred", &R::bytes_transferred),
      codec::required("filesTransferred", &R::files_transferred),
      codec::required("message", &R::message), codec::required("renamedFiles", &R::renamed_files));
};

template <>
struct codec::Describe<SelectionSummary> {
  using R = SelectionSummary;
  static constexpr std::string_view name = "SelectionSummary";
  static constexpr auto fields = std::make_tuple(
      codec::required("sourceName", &R::source_name), codec::required("fileCount", &R::file_count),
      codec::required("totalBytes", &R::total_bytes),
      codec::required("sensitiveFiles", &R::sensitive_files),
      codec::required("linkedFileCount", &R::linked_file_count),
      codec::required("skippedLinks", &R::skipped_links));
};

template <>
struct codec::Describe<DeviceInfo> {
  using R = DeviceInfo;
  static constexpr std::string_view name = "DeviceInfo";
  static constexpr auto fields = std::make_tuple(
      codec::required("id", &R::id), codec::required("displayName", &R::display_name),
      codec::required("os", &R::os), codec::required("fingerprint", &R::fingerprint),
      codec::required("listenPort", &R::listen_port));
};

template <>
struct codec::Describe<PairingCode> {
  using R = PairingCode;
  static constexpr std::string_view name = "PairingCode";
  static constexpr auto fields = std::make_tuple(codec::required("code", &R::code),
                                                 codec::required("expiresAt", &R::expires_at));
};

template <>
struct codec::Describe<PairingResult> {
  using R = PairingResult;
  static constexpr std::string_view name = "PairingResult";
  static constexpr auto fields = std::make_tuple(
      codec::required("paired", &R::paired), codec::optional("device", &R::device),
      codec::required("message", &R::message), codec::optional("pendingId", &R::pending_id),
      codec::optional("sas", &R::sas));
};

template <>
struct codec::Describe<DiscoveredDevice> {
  using R = DiscoveredDevice;
  static constexpr std::string_view name = "DiscoveredDevice";
  static constexpr auto fields = std::make_tuple(
      codec::required("id", &R::id), codec::required("displayName", &R::display_name),
      codec::required("os", &R::os), codec::required("address", &R::address),
      codec::required("fingerprint", &R::fingerprint), codec::required("lastSeen", &R::last_seen));
};

}  // namespace halcyonbay::models
