#pragma once

// The file name a ledger export proposes in its save dialog.

#include <string>
#include <string_view>

namespace halcyonbay::lib {

// `label` as a file-name stem: every character that is neither a letter or number in the Unicode
// sense nor "_" becomes "-", dashes are trimmed from both ends, and at most 60 characters are
// kept (so the stem may end in "-"); "transfer" when nothing is left.
std::string sanitize_export_name(std::string_view label);

// "{stem}-{direction in lower case}-files.{format}", the stem made from the transfer's source
// name.
std::string export_file_name(std::string_view source_name, std::string_view direction,
                             std::string_view format);

}  // namespace halcyonbay::lib
