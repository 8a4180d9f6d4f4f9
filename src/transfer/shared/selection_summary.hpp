#pragma once

// What the user sees of a selection before anything is queued: how many files and bytes, which
// names look like secrets, which links were followed or left out.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "models/command_results.hpp"

namespace halcyonbay::transfer {

// Scans the selection and summarises it; the scan's error is returned unchanged.
Result<models::SelectionSummary> inspect_paths(const std::vector<std::string>& paths);

// The selection's name in messages: the one path's last component ("Selected items" when it has
// none), otherwise "{} selected items".
std::string source_label(const std::vector<std::string>& paths);

// True for a file name that usually holds credentials (".env", "*.pem", "id_rsa", ...), compared
// in lower case.
bool looks_sensitive(std::string_view file_name);

}  // namespace halcyonbay::transfer
