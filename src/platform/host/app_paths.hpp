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

// The user's home folder: $HOME when absolute, else the account's entry in the user database;
// nothing when neither names one.
std::optional<std::filesystem::path> home_dir(
    const EnvironmentLookup& environment = process_environment);

// The user's Downloads folder: the one the desktop configures (xdg-user-dirs), else
// $HOME/Downloads, made when missing as xdg-user-dirs itself makes it, so that received files
// land where a user looks for them. Nothing only when there is no home folder at all.
std::optional<std::filesystem::path> downloads_dir();
// The same from a configured folder and an environment of the caller's.
std::optional<std::filesystem::path> downloads_dir(
    const std::optional<std::filesystem::path>& configured, const EnvironmentLookup& environment);

}  // namespace halcyonbay::platform::host
