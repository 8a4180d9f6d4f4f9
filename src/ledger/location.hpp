#pragma once

// Where ledger logs live: one "{id}.jsonl" per (direction, job id) in "transfer-ledgers" inside
// the application data folder (the folder that holds "state.json").

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace halcyonbay::state {
class KeelwayState;
}

namespace halcyonbay::ledger {

inline constexpr std::string_view kLedgerFolderName = "transfer-ledgers";

// The lower-case hexadecimal SHA-256 of "{direction}:{job_id}".
std::string ledger_id(std::string_view direction, std::string_view job_id);

// True for exactly 64 characters of 0-9 and a-f.
bool is_ledger_id(std::string_view id);

// The ledger folder inside `data_folder`, created with its missing parents on every call. An
// empty `data_folder` fails with "Application data folder is unavailable"; a folder that cannot
// be created with the system's text alone.
Result<std::filesystem::path> ledger_directory(const std::filesystem::path& data_folder);

// The application data folder of the state: the folder that holds its state file (empty when the
// state file path has no folder).
std::filesystem::path data_folder_of(const state::KeelwayState& state);

Result<std::filesystem::path> ledger_directory(const state::KeelwayState& state);

// The log of `id`: "That transfer log ID is not valid" for anything but a ledger id, otherwise
// the folder's errors or "{id}.jsonl" inside it.
Result<std::filesystem::path> ledger_path(const std::filesystem::path& data_folder,
                                          std::string_view id);

Result<std::filesystem::path> ledger_path(const state::KeelwayState& state, std::string_view id);

// The id of a log file name ("{id}.jsonl"), or empty when the name is not of that form: another
// extension, or a stem that is not UTF-8. The stem is not checked to be a ledger id.
std::string_view ledger_stem(std::string_view file_name);

// Whether a file named `file_name` in the ledger folder is a log: "{id}.jsonl" of a ledger id.
bool is_ledger_file_name(std::string_view file_name);

}  // namespace halcyonbay::ledger
