#pragma once

// Native dialogs as the command bodies use them: awaited, so no thread waits while the user
// chooses, and answered as local paths and lossy text.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "lib/app_handle.hpp"

namespace halcyonbay::lib {

inline constexpr std::string_view NOT_A_LOCAL_PATH = "URL is not a valid path";

// Opens the dialog and resumes the caller on its own executor once the user answered: what was
// chosen, or nothing when the dialog was cancelled.
asio::awaitable<std::vector<std::string>> ask(AppHandle& app, DialogRequest request);

// A chosen entry as a local path: an absolute path as it is, and a "file" URL whose host is empty
// or "localhost" as the path it names. Anything else answers NOT_A_LOCAL_PATH.
Result<std::filesystem::path> local_path(std::string_view chosen);

// Every entry as a local path; the first that is not one fails them all.
Result<std::vector<std::filesystem::path>> local_paths(const std::vector<std::string>& chosen);

// A path as the page sees it: its bytes as UTF-8, every ill-formed sequence one U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace halcyonbay::lib
