/*
 * Builds record values for tests: two builders that take only the required figures, and five
 * samples filled in with plausible data. Each call returns a fresh value, so a test may change its
 * copy without affecting another. The samples tell one story: the start, the history record and
 * the incoming request share a job id, which is also the id of the scheduled transfer, and the
 * paired device's id returns as the peer of the scheduled transfer and of the request. The samples
 * use designated initializers, which C++ accepts only in the order the fields are declared, so
 * reordering a record means reordering its sample too.
 */
#pragma once

// Realistic values of the records, shared by their tests and by the state-file tests.

#include "models/incoming_transfer_request.hpp"
#include "models/manifest.hpp"
#include "models/paired_device.hpp"
#include "models/scheduled_transfer.hpp"
#include "models/transfer_record.hpp"
#include "preflight/preflight_report.hpp"

namespace halcyonbay::models::testing {

// A start that announces only what is required; everything else keeps its default.
inline TransferStart bare_start(std::string job_id, std::string source_name,
                                std::uint64_t total_files, std::uint64_t total_bytes) {
  // The fields not assigned here come from the record's own initializers. The codec tests compare
  // this value with JSON that leaves those keys out, so a changed default shows up there.
  TransferStart start;
  start.job_id = std::move(job_id);
  start.source_name = std::move(source_name);
  start.total_files = total_files;
  start.total_bytes = total_bytes;
  return start;
}

// A report with the required figures only: no existing files, issues or renames.
inline preflight::PreflightReport bare_report(std::string destination, std::uint64_t files,
                                              std::uint64_t bytes, std::uint64_t available,
                                              std::uint64_t required) {
  // The arguments after the destination are four integers of one type, so the compiler cannot
  // catch a swapped pair; the order is files, bytes, available, required.
  preflight::PreflightReport report;
  report.destination = std::move(destination);
  report.files = files;
  report.bytes = bytes;
  report.available_bytes = available;
  report.required_bytes = required;
  return report;
}

// Sets the optional fields as well, unlike bare_start, so a round trip would notice one that was
// dropped. The rename count matches the single entry in the list.
inline TransferStart sample_transfer_start() {
  return TransferStart{
      .job_id = "6f1c2b8e-4a59-4f0e-9c3d-1b2a3c4d5e6f",
      .source_name = "Holiday photos",
      .total_files = 412,
      .total_bytes = 3'221'225'472,
      .scheduled = true,
      .schedule_id = "6f1c2b8e-4a59-4f0e-9c3d-1b2a3c4d5e6f",
      .protocol_version = PROTOCOL_VERSION,
      .destination_id = "0b7e2d44-91aa-4c1e-8f3a-5d6c7b8a9e10",
      .destination_path = "2024/Summer",
      .rename_count = 1,
      .renames = {{"Holiday photos/Beach: day 1.jpg", "Holiday photos/Beach_ day 1.jpg"}},
  };
}

// The two times are 86,400 seconds apart, so the device was last seen exactly one day after
// pairing. Keeping them different lets a comparison notice if the two fields were swapped.
inline PairedDevice sample_paired_device() {
  return PairedDevice{
      .id = "3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a",
      .display_name = "Studio iMac",
      .os = "linux",
      .public_key = "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=",
      .fingerprint = "1A:2B:3C:4D:5E:6F:70:81:92:A3",
      .address = "192.168.1.24:50412",
      .paired_at = 1'717'000'000,
      .last_seen = 1'717'086'400,
      .enabled = true,
      .incoming_policy = IncomingPolicy::AskEveryTime,
      .connection_mode = ConnectionMode::SendOnly,
      .receive_destination_id = "0b7e2d44-91aa-4c1e-8f3a-5d6c7b8a9e10",
      .allow_folder_access = true,
  };
}

// A finished transfer: the planned and transferred figures agree, and the rename count matches the
// one listed rename. The detail text holds a character outside ASCII, so a round trip also covers
// multi-byte UTF-8.
inline TransferRecord sample_transfer_record() {
  return TransferRecord{
      .record_id = "a4c1e2f3-0b9d-4e8f-a7c6-d5b4a3928170",
      .reused = {.bytes = 1'048'576, .files = 3},
      .job_id = "6f1c2b8e-4a59-4f0e-9c3d-1b2a3c4d5e6f",
      .direction = "Received",
      .source_name = "Holiday photos",
      .peer_name = "Studio iMac",
      .local_path = "/home/ana/Downloads/Halcyonbay Received",
      .bytes_transferred = 3'221'225'472,
      .files_transferred = 412,
      .planned_bytes = 3'221'225'472,
      .planned_files = 412,
      .outcome = "Completed",
      .detail = "Saved to Halcyonbay Received · 1 name made safe",
      .finished_at = 1'717'090'000,
      .scheduled = true,
      .renamed_files = {{"Holiday photos/Beach: day 1.jpg", "Holiday photos/Beach_ day 1.jpg"}},
      .renamed_file_count = 1,
      .peer_id = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a",
  };
}

// A failed transfer with a retry set, 5 seconds after it was due. The totals extend the other
// samples by one file of 4,096 bytes: 412 + 1 = 413 files and 3,221,225,472 + 4,096 =
// 3,221,229,568 bytes. Two optionals are left empty on purpose, to cover absent values next to
// filled ones.
inline ScheduledTransfer sample_scheduled_transfer() {
  return ScheduledTransfer{
      .conflict_policy = ConflictPolicy::SkipIdentical,
      .verify_destination = false,
      .reused = {.bytes = 4096, .files = 1},
      .id = "6f1c2b8e-4a59-4f0e-9c3d-1b2a3c4d5e6f",
      .direction = "Outgoing",
      .kind = "Queued",
      .paths = {"/home/ana/Pictures/Holiday photos", "/home/ana/Documents/notes.txt"},
      .peer_id = "3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a",
      .peer_name = "Studio iMac",
      .destination = std::nullopt,
      .destination_name = "Studio iMac",
      .remote_destination_id = "default",
      .remote_destination_name = "Default receive folder",
      .remote_destination_path = std::nullopt,
      .source_name = "2 selected items",
      .file_count = 413,
      .total_bytes = 3'221'229'568,
      .transferred_bytes = 1'000'000,
      .transferred_files = 2,
      .due_at = 1'717'090'000,
      .created_at = 1'717'089'000,
      .finished_at = 1'717'093'600,
      .status = "Failed",
      .detail = "The receiving device is offline.",
      .attempts = 4,
      .next_attempt_at = 1'717'090'005,
  };
}

// The digest is 64 repeated characters, the length of a SHA-256 in hex; only its shape matters
// here. The destination path stays empty while the destination id is set, so both states of an
// optional are covered.
inline IncomingTransferRequest sample_incoming_request() {
  return IncomingTransferRequest{
      .id = "c2d3e4f5-a6b7-4c8d-9e0f-112233445566",
      .job_id = "6f1c2b8e-4a59-4f0e-9c3d-1b2a3c4d5e6f",
      .peer_id = "3d0f9a0e-2f43-4c7a-b1e5-8b8f3e9d1c2a",
      .peer_name = "Studio iMac",
      .source_name = "Holiday photos",
      .file_count = 412,
      .total_bytes = 3'221'225'472,
      .destination_name = "Photos inbox",
      .destination_id = "0b7e2d44-91aa-4c1e-8f3a-5d6c7b8a9e10",
      .destination_path = std::nullopt,
      .requested_at = 1'717'089'500,
      .status = "Pending",
      .manifest_digest = std::string(64, 'e'),
      .previous_id = "b1c2d3e4-f5a6-4b7c-8d9e-0f1122334455",
  };
}

}  // namespace halcyonbay::models::testing
