#pragma once

#include <filesystem>

namespace halcyonbay::ledger {

// True when the log's last non-empty line is a valid trailer: the run that wrote it finished.
// Reads at most the last 8,192 bytes. A missing, empty or unreadable file, and a last line that is
// an entry, a header, broken or still being written, count as open.
bool ends_closed(const std::filesystem::path& path);

}  // namespace halcyonbay::ledger
