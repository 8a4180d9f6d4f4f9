#pragma once

// What the application does before its window answers the page: find its data folder, make sure
// no other process uses it, close to others what is in it, work out the default receive folder,
// load the state (a failure stops start-up with the load's sentence), clear away the closed
// ledger logs nothing refers to and the receive checkpoints (with an unfinished job's partial
// data) whose window passed while the application was not running. Nothing listens on the
// network and nothing is announced.

#include <filesystem>
#include <memory>
#include <optional>

#include "common/result.hpp"
#include "platform/credentials/credential_store.hpp"
#include "platform/fs/folder_lock.hpp"
#include "platform/host/app_paths.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::lib {

inline constexpr std::string_view RECEIVE_FOLDER_NAME = "Halcyonbay Received";
inline constexpr std::string_view LOCK_FILE_NAME = ".halcyonbay.lock";
// Start-up's sentence when another process holds the data folder ({} is the folder).
inline constexpr std::string_view DATA_FOLDER_BUSY =
    "Halcyonbay is already running with the data folder {}. Switch to its open window, or end "
    "the other Halcyonbay process before starting it again.";
// Added to the system's reason when something other than a file stands at the lock file's name.
inline constexpr std::string_view LOCK_NOT_A_FILE_REMEDY =
    "It only marks the data folder as in use: move it aside and start Halcyonbay again.";

// "Halcyonbay Received" in the Downloads folder (platform::host::downloads_dir), or in the data
// folder only when there is no home folder to hold a Downloads folder at all.
std::filesystem::path default_receive_folder(const std::optional<std::filesystem::path>& downloads,
                                             const std::filesystem::path& data_dir);

struct Started {
  platform::fs::FolderLock lock;  // held for the life of the process
  std::filesystem::path data_dir;
  state::KeelwayState state;
};

// Start-up in its order, with the folders given.
Result<Started> start(const std::filesystem::path& data_dir,
                      const std::optional<std::filesystem::path>& downloads,
                      std::shared_ptr<platform::credentials::CredentialStore> credentials);

}  // namespace halcyonbay::lib
