/*
 * Finds the per-user folders by trying sources in a fixed order and taking the first that gives an
 * absolute path. Both the data folder and Downloads fall back on home_dir, which itself falls back
 * from HOME to the user database. Environment values come through the lookup passed in, so one
 * lookup serves the whole chain. The Downloads fallback is the one place where a folder is made.
 */
#include "platform/host/app_paths.hpp"

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/log.hpp"
#include "platform/fs/error.hpp"

namespace halcyonbay::platform::host {
namespace {

// Unset, empty and relative values all become nothing, so callers go on to their next source:
// "/srv/data" is taken, "data" is not.
std::optional<std::filesystem::path> absolute_from(const std::optional<std::string>& value) {
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> home_from_user_database() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system suggests no size, and the fixed size is used then.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An account without an entry is not an error to getpwuid_r: it returns 0 and leaves `found`
  // null, so both are tested. The strings of the entry lie in `buffer`, so the folder is copied
  // out before returning.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return std::nullopt;
  }
  return absolute_from(std::string(found->pw_dir));
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  // secure_getenv: a set-id process must not take its folders from the caller's environment.
  const char* value = secure_getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> home_dir(const EnvironmentLookup& environment) {
  if (auto home = absolute_from(environment("HOME"))) return home;
  return home_from_user_database();
}

Result<std::filesystem::path> app_data_dir(const EnvironmentLookup& environment) {
  const std::filesystem::path id{std::string(kApplicationId)};
  if (auto data_home = absolute_from(environment("XDG_DATA_HOME"))) return *data_home / id;

  auto home = home_dir(environment);
  if (!home) {
    return fail(
        "Could not find your home folder for Halcyonbay's data. Set HOME or XDG_DATA_HOME and "
        "start Halcyonbay again.");
  }
  return *home / ".local" / "share" / id;
}

std::optional<std::filesystem::path> downloads_dir() {
  std::optional<std::filesystem::path> configured;
  // GLib owns this string, so it is copied and not freed; it is null when the desktop configures
  // no such folder.
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder != nullptr && folder[0] == '/') configured = std::filesystem::path(folder);
  return downloads_dir(configured, process_environment);
}

std::optional<std::filesystem::path> downloads_dir(
    const std::optional<std::filesystem::path>& configured, const EnvironmentLookup& environment) {
  // A configured folder is returned as it is, without being made or checked for existence.
  if (configured) return configured;
  auto home = home_dir(environment);
  if (!home) return std::nullopt;
  const std::filesystem::path downloads = *home / "Downloads";
  // Made as the desktop makes its own folders, but only inside a home folder that exists. One
  // that cannot be made is reported again where a file is first written into it.
  if (::mkdir(downloads.c_str(), 0777) != 0 && errno != EEXIST) {
    log::warn("platform", "Could not make the Downloads folder {}: {}", downloads.string(),
              fs::os_error(errno).message);
  }
  return downloads;
}

}  // namespace halcyonbay::platform::host
