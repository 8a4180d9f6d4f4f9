/*
 * Turns a direction and job id into a log's path: ledger_id hashes the pair, ledger_path checks
 * the id and puts it under the ledger folder, which ledger_directory creates if needed. The
 * overloads taking a KeelwayState find the data folder from the state file's path. ledger_stem and
 * is_ledger_file_name go the other way, from a file name to an id.
 */
#include "ledger/location.hpp"

#include "common/format.hpp"
#include "platform/crypto/bytes.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/fs/folders.hpp"
#include "platform/unicode/utf8.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::ledger {

std::string ledger_id(std::string_view direction, std::string_view job_id) {
  std::string text = format("{}:{}", direction, job_id);
  return platform::crypto::sha256_hex(platform::crypto::as_bytes(text));
}

// An id becomes part of a file name, and this alphabet leaves no room for a path separator or
// dots.
bool is_ledger_id(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::filesystem::path> ledger_directory(const std::filesystem::path& data_folder) {
  if (data_folder.empty()) return fail("Application data folder is unavailable");
  std::filesystem::path folder = data_folder / kLedgerFolderName;
  if (auto made = platform::fs::create_private_folder(folder); !made) {
    return fail(format("Could not create {}: {}",
                       platform::unicode::path_to_utf8_lossy(folder.native()),
                       made.error().message));
  }
  return folder;
}

Result<std::filesystem::path> ledger_path(const std::filesystem::path& data_folder,
                                          std::string_view id) {
  // Checked before ledger_directory, so a bad id creates no folder.
  if (!is_ledger_id(id)) return fail("That transfer log ID is not valid");
  auto folder = ledger_directory(data_folder);
  if (!folder) return folder.take_error();
  return *folder / format("{}.jsonl", id);
}

std::filesystem::path data_folder_of(const state::KeelwayState& state) {
  return state->state_path.parent_path();
}

Result<std::filesystem::path> ledger_directory(const state::KeelwayState& state) {
  return ledger_directory(data_folder_of(state));
}

Result<std::filesystem::path> ledger_path(const state::KeelwayState& state, std::string_view id) {
  return ledger_path(data_folder_of(state), id);
}

// For abc.jsonl the result is abc. It points into file_name and lasts no longer than that text.
std::string_view ledger_stem(std::string_view file_name) {
  constexpr std::string_view kExtension = ".jsonl";
  // ".jsonl" alone is a hidden name without an extension.
  if (file_name.size() <= kExtension.size() || !file_name.ends_with(kExtension)) return {};
  std::string_view stem = file_name.substr(0, file_name.size() - kExtension.size());
  if (!platform::unicode::is_valid_utf8(stem)) return {};
  return stem;
}

bool is_ledger_file_name(std::string_view file_name) {
  // A name without a stem gives an empty id, which fails the length check.
  return is_ledger_id(ledger_stem(file_name));
}

}  // namespace halcyonbay::ledger
