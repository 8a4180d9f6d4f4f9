#pragma once

// Saving one ledger log as a CSV or JSON file of the user's own. The file is written under a
// temporary name beside the target and committed without ever replacing an existing file; a
// failed export leaves nothing behind.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ledger/viewer.hpp"

namespace halcyonbay::ledger {

// Writes the log of (direction, job id) in the ledger folder of `data_folder` to `target` in
// `kind`, exactly "csv" or "json" ("Choose either CSV or JSON" otherwise). An existing target
// gives "A file with that name already exists. Choose another name."; a link, folder or special
// file at the target the blocked-prefix sentence of the regular-file check; a target without a
// folder "Choose a folder to save the log into".
Status export_ledger(const std::filesystem::path& data_folder, std::string_view direction,
                     std::string_view job_id, std::string_view kind,
                     const std::filesystem::path& target);
Status export_ledger(const state::KeelwayState& state, std::string_view direction,
                     std::string_view job_id, std::string_view kind,
                     const std::filesystem::path& target);

// Moves the finished temporary file to `target` without replacing anything; on failure the
// temporary file is removed.
Status commit_export(const std::filesystem::path& temporary, const std::filesystem::path& target);

// One CSV cell, always quoted: inner quotes doubled, and a text that a spreadsheet would take for
// a formula (starting with + - = @, a tab or a carriage return) led by an apostrophe.
std::string csv_cell(std::string_view text);

// The cells joined with commas, ending with a line feed.
std::string csv_row(std::span<const std::string> cells);

// The head of a JSON export: the summary as pretty JSON with sorted keys, without its closing
// brace (the entries follow).
std::string json_head(const LedgerShape& shape);

// One entry of a JSON export: compact, keys sorted, with its attempt number.
std::string json_entry(const LedgerEntry& entry);

}  // namespace halcyonbay::ledger
