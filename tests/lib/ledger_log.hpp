/*
 * Builds the log in memory as JSON Lines, one header record and then one record per file, and
 * writes it in a single call. The file name comes from the direction and job id together, so a
 * command finds the log only when asked with that same pair.
 */
#pragma once

// Writes a finished transfer's ledger log straight into a device's data folder, for the commands
// that read or export it.

#include <filesystem>
#include <string>

#include "common/format.hpp"
#include "ledger/location.hpp"
#include "ledger/records.hpp"
#include "models/codec/codec.hpp"
#include "support/device_states.hpp"

namespace halcyonbay::lib::testing {

// A log of `entries` files named "f{n}.txt", whose transfer's source is `source_name`.
inline std::filesystem::path write_ledger_log(const test_support::Device& device,
                                              const std::string& direction,
                                              const std::string& job_id,
                                              const std::string& source_name, int entries) {
  // Each entry below is one byte long, so the same number serves as planned files and planned
  // bytes: with `entries` 3, the plan is 3 files and 3 bytes, which matches what the loop writes.
  // `entries` must not be negative, as the casts are to an unsigned type.
  ledger::LedgerHeader header{.job_id = job_id,
                              .direction = direction,
                              .source_name = source_name,
                              .peer_name = "Ben",
                              .started_at = 100,
                              .planned_files = static_cast<std::uint64_t>(entries),
                              .planned_bytes = static_cast<std::uint64_t>(entries),
                              .root = std::nullopt,
                              .app_version = "0.15.1"};
  std::string log = models::codec::to_json(ledger::LedgerRecord{header}) + "\n";
  for (int i = 0; i < entries; ++i) {
    // Entries differ only in their path, numbered from f0.txt. The hash is filler with the length
    // of a SHA-256 in hex, not computed from any content.
    ledger::LedgerEntry entry{.path = format("f{}.txt", i),
                              .size = 1,
                              .sha256 = std::string(64, 'a'),
                              .outcome = "Transferred",
                              .local_path = std::nullopt,
                              .original_path = std::nullopt,
                              .at = 200,
                              .attempt = 0};
    log += models::codec::to_json(ledger::LedgerRecord{entry}) + "\n";
  }
  // With zero entries the log still holds its header line.
  return device.dir.write(std::filesystem::path("data") / std::string(ledger::kLedgerFolderName) /
                              (ledger::ledger_id(direction, job_id) + ".jsonl"),
                          log);
}

}  // namespace halcyonbay::lib::testing
