/*
 * Builds ledger records with fixed values, turns them into log lines and puts them where the
 * ledger code looks for them. A test joins header, entry and trailer lines into the content it
 * wants, including orders a writer would not produce, and writes it as one file. The defaults
 * agree with one another, so a log written without naming a direction or job is found under "Sent"
 * and the shared job id.
 */
#pragma once

// Small builders shared by the ledger tests.

#include <filesystem>
#include <string>
#include <string_view>

#include "ledger/location.hpp"
#include "ledger/records.hpp"
#include "models/codec/codec.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::ledger::testing {

inline constexpr std::string_view kJob = "3f2b8c1e-0000-4000-8000-000000000001";

inline LedgerHeader header(std::string direction = "Sent", std::int64_t started_at = 100) {
  return {.job_id = std::string(kJob),
          .direction = std::move(direction),
          .source_name = "Photos",
          .peer_name = "Studio Mac",
          .started_at = started_at,
          .planned_files = 3,
          .planned_bytes = 300,
          .root = "/home/me/Photos",
          .app_version = "0.15.1"};
}

// The checksum is 64 letters, the length of a SHA-256 in hex, and is not computed from anything.
inline LedgerEntry entry(std::string path, std::uint64_t size = 100,
                         std::string outcome = "Transferred") {
  return {.path = std::move(path),
          .size = size,
          .sha256 = std::string(64, 'a'),
          .outcome = std::move(outcome),
          .local_path = "/dest/x",
          .original_path = std::nullopt,
          .at = 200};
}

inline LedgerTrailer trailer(std::string outcome = "Completed", bool verified = true) {
  return {.outcome = std::move(outcome),
          .verified = verified,
          .files = 1,
          .bytes = 100,
          .finished_at = 300,
          .log_error = std::nullopt};
}

// One log line, as the writer writes it.
inline std::string line(const LedgerRecord& record) {
  // The newline is what makes a line complete; a test that wants a torn line has to cut it off.
  return models::codec::to_json(record) + "\n";
}

inline std::filesystem::path log_path(const test_support::TempDir& data,
                                      std::string_view direction = "Sent",
                                      std::string_view job = kJob) {
  // The file name depends on the direction and job given here, not on the header inside the log,
  // so a test that changes one must change the other itself.
  return data / std::string(kLedgerFolderName) / (ledger_id(direction, job) + ".jsonl");
}

// Writes a log of the given content for (direction, job) in the data folder.
inline std::filesystem::path write_log(const test_support::TempDir& data, std::string_view content,
                                       std::string_view direction = "Sent",
                                       std::string_view job = kJob) {
  auto path = log_path(data, direction, job);
  // The path is made relative because the temporary folder's write takes names below its own root.
  return data.write(std::filesystem::relative(path, data.path()), content);
}

}  // namespace halcyonbay::ledger::testing
