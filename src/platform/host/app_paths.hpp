#pragma once

// The per-user folders the application starts from.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace halcyonbay::platform::host {

// The application's identifier: the name of its data folder and of its credential service.
inline constexpr std::string_view kApplicationId = "org.halcyonbay.Halcyonbay";

// Reads one environment variable; absent when it is not set. Tests pass their own.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

// $XDG_DATA_HOME/org.halcyonbay.Halcyonbay, or ~/.local/share/org.halcyonbay.Halcyonbay when
// XDG_DATA_HOME is unset, empty or relative (such values are ignored, as the XDG rules ask). The
// home folder is $HOME when absolute, else the account's entry in the user database. Nothing is
// created here.
Result<std::filesystem::path> app_data_dir(
    const EnvironmentLookup& environment = process_environment);

// The user's Downloads folder as the desktop configures it (xdg-user-dirs), or nothing when it is
// not configured.
std::optional<std::filesystem::path> downloads_dir();

}  // namespace halcyonbay::platform::host
