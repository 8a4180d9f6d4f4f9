#pragma once

// How the checks name the folder they check: a receive writes into its receive folder, a local
// copy into the destination folder the user chose, and each sentence says which it is.

#include <string_view>

namespace halcyonbay::preflight {

enum class FolderRole { receive, destination };

// "Receive folder" or "Destination folder", to start a sentence.
constexpr std::string_view folder_noun(FolderRole role) {
  return role == FolderRole::receive ? "Receive folder" : "Destination folder";
}

// "receive folder" or "destination folder", inside a sentence.
constexpr std::string_view folder_noun_lower(FolderRole role) {
  return role == FolderRole::receive ? "receive folder" : "destination folder";
}

}  // namespace halcyonbay::preflight
