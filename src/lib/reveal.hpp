#pragma once

// Showing a location as the command bodies use it: awaited, so the page hears how it ended (the
// file manager's refusal, or no application to open folders) instead of a request sent.

#include <asio/awaitable.hpp>
#include <filesystem>

#include "common/result.hpp"
#include "lib/app_handle.hpp"

namespace halcyonbay::lib {

asio::awaitable<Status> reveal(AppHandle& app, std::filesystem::path path, RevealKind kind);

}  // namespace halcyonbay::lib
