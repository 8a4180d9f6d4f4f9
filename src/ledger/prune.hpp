#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace halcyonbay::ledger {

// Above this many bytes of logs, opening a log removes the oldest finished ones until the folder
// is back at or below it.
inline constexpr std::uint64_t kLedgerFolderLimit = 52'428'800;  // 50 MiB

// Removes the oldest closed logs (by modification time) while the logs in the folder of
// `data_folder` total more than kLedgerFolderLimit. Never removes `protected_id`, an open log, a
// log a writer of this process holds, anything but a regular "{id}.jsonl" file, or the most
// recently modified log. Ignores every failure.
void prune_ledgers(const std::filesystem::path& data_folder, std::string_view protected_id);

}  // namespace halcyonbay::ledger
