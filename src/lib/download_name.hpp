#pragma once

// Where a download the page starts is saved: in the given folder, under the name the page
// proposes, never over an existing file. The proposed name comes from the page, so only its last
// component counts and it can never lead out of the folder.

#include <filesystem>
#include <string>
#include <string_view>

namespace halcyonbay::lib {

// The proposed name reduced to one plain file name: its last "/" or "\" component, control
// characters removed, surrounding spaces trimmed; "download" when nothing usable is left.
std::string plain_download_name(std::string_view proposed);

// `folder` joined with the plain name, or with "{stem} ({n}){extension}" for the first n from 1
// that names nothing yet.
std::filesystem::path free_download_path(const std::filesystem::path& folder,
                                         std::string_view proposed);

}  // namespace halcyonbay::lib
